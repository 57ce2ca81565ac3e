// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform
import Tavrin 1.0
import "dialogs"

Window {
    id: window
    objectName: "window"
    width: 480
    height: 640
    visible: true
    title: {
        if (link.charCountText === undefined || link.charCountText === null)
            return qsTr("Tavrin")
        //: The window title while a note is open: %1 is the note's character count on the phone.
        return qsTr("Tavrin ( %1 字)").arg(link.charCountText)
    }

    // The screen shown: set by showIpInputView, which follows the link's state.
    // Pages are sized by the window, whose content item has no size until it is shown.
    property bool ipInputViewVisible: true

    // ---- State -------------------------------------------------------------

    // fontSize, padding, fontFamily, bgColor, color and input, checked as they are
    // read and written. Stored values arrive in this order once the scene is built:
    // the appearance before the remembered address.
    SettingsStore {
        id: settings
        objectName: "settings"
    }

    Attrs {
        id: attrs
        objectName: "attrs"
    }

    PhoneLink {
        id: link
        objectName: "link"
        attrs: attrs
        onConnectionScreenChanged: window.showIpInputView(connectionScreen)
        onAssignEditorText: editorPage.replaceTextKeepingCursor(text)
        onAutomaticUpdateCheckRequested: updater.checkUpdate(false)
    }

    // The phones that served a note, and the switch for the search at start ([phones]).
    KnownPhones {
        id: knownPhones
        objectName: "knownPhones"
        link: link
    }

    PhoneFinder {
        id: finder
        objectName: "finder"
        knownPhones: knownPhones
        link: link
        onPhoneChosen: window.chooseAddress(address)
    }

    UpdateChecker {
        id: updater
        objectName: "updater"
        onNewVersionFound: {
            updateDialog.note = upgradeNote
            updateDialog.visible = true
        }
        onMessageRequested: showMsg(title, text)
    }

    Connections {
        target: attrs.history
        function onRestoreText(text) { editorPage.noteDocument.setText(text) }
    }

    // ---- Screens -----------------------------------------------------------

    Image {
        id: ivBg
        objectName: "ivBg"
        width: window.width
        height: window.height
        fillMode: Image.PreserveAspectCrop
        cache: true
        source: link.backgroundSource
    }

    ConnectionPage {
        id: connectionPage
        objectName: "connectionPage"
        width: window.width
        height: window.height
        visible: ipInputViewVisible
        versionName: attrs.versionName
        logoSource: updater.logoUrl
        updateCheckAvailable: updater.available
        rememberedAddress: settings.input
        reasonText: link.reasonText
        knownPhones: knownPhones
        finder: finder
        onAddressEdited: handleAddressText(text, valid)
        onAddressChosen: window.chooseAddress(address)
        onShortcutsRequested: showShortcuts()
        onUpdateCheckRequested: updater.checkUpdate(true)
        Keys.onEscapePressed: leaveFullScreen()
    }

    EditorPage {
        id: editorPage
        objectName: "editorPage"
        width: window.width
        height: window.height
        visible: !ipInputViewVisible
        appearance: settings
        // Only the address the link uses, never a half-typed one.
        fontSource: attrs.ip !== undefined ? link.fontUrl(attrs.ip) : ""
        editable: link.editable
        statusText: link.syncStatusText
        statusWarns: link.syncStatus === NoteSync.Offline || link.syncStatus === NoteSync.Refused
                     || link.syncStatus === NoteSync.SaveFailed || link.versions.problemText !== ""
        conflictText: link.conflictText
        onKeepLocalRequested: link.restoreLocalText()
        onKeepPhoneRequested: link.dismissConflict()
        noteLink: link
        onSelectionStartMoved: link.postSelection(start, end)
        onRedoPastEditor: postToRedo()
        onUndoPastEditor: undoWholeChange()
        onHistoryRequested: toggleHistoryPanel()
        // Escape leaves full screen once no bar takes it.
        Keys.onEscapePressed: leaveFullScreen()
    }

    // The kept versions of the notes written here, over the editor screen.
    HistoryPanel {
        id: historyPanel
        objectName: "historyPanel"
        width: window.width
        height: window.height
        keeper: link.versions
        canRestore: link.editable
        onRestoreRequested: {
            closeHistoryPanel()
            link.restoreVersion(text)
        }
        onCloseRequested: closeHistoryPanel()
    }

    // The history's size limit, as the user set it.
    Binding {
        target: link.versions
        property: "sizeLimitMiB"
        value: settings.historyLimitMiB
    }
    Connections {
        target: link.versions
        function onSizeLimitChanged() { settings.historyLimitMiB = link.versions.sizeLimitMiB }
    }

    // ---- Dialogs -----------------------------------------------------------

    MessageDialog {
        id: msgDialog
        objectName: "msgDialog"
    }

    SliderDialog {
        id: fontSizeDialog
        objectName: "fontSizeDialog"
        sliderObjectName: "fontSizeSlider"
        //: %1 is the font size in pixels.
        captionFormat: qsTr("设置字体大小%1")
        shownValue: settings.fontSize
        onChosen: settings.fontSize = chosenValue
    }

    SliderDialog {
        id: paddingDialog
        objectName: "paddingDialog"
        sliderObjectName: "paddingSlider"
        //: %1 is the inner margin in pixels.
        captionFormat: qsTr("设置内边距：%1")
        shownValue: settings.padding
        onChosen: settings.padding = chosenValue
    }

    Platform.ColorDialog {
        id: colorDialog
        objectName: "colorDialog"
        title: qsTr("设置文字颜色")
        currentColor: settings.color
        onAccepted: settings.color = color.toString()
    }

    Platform.ColorDialog {
        id: bgColorDialog
        objectName: "bgColorDialog"
        title: qsTr("设置背景颜色")
        currentColor: settings.bgColor
        onAccepted: settings.bgColor = color.toString()
    }

    Platform.FontDialog {
        id: fontDialog
        objectName: "fontDialog"
        //: %1 is the name of the editor's font.
        title: qsTr("设置字体:%1").arg(editorPage.editor.font.family)
        currentFont: editorFontInPoints
        onAccepted: {
            // A font chosen by point size is converted at the desktop's 96 dpi.
            settings.fontSize = font.pixelSize > 0 ? font.pixelSize : Math.round(font.pointSize * 4 / 3)
            settings.fontFamily = font.family
        }
    }

    UpdateDialog {
        id: updateDialog
        objectName: "updateDialog"
        onDownloadRequested: jumpToWeb(updater.downloadPage)
    }

    // ---- Key bindings: one Action for each entry of the shortcut list -------

    Instantiator {
        model: Shortcuts.actions
        delegate: Action {
            shortcut: modelData.sequence
            onTriggered: window[modelData.operation]()
        }
    }

    // An address given on the command line takes the remembered one's place: the field
    // shows it, and it connects at once, with nothing typed on the way to wait for.
    // Without one, the phone is looked for (unless that is switched off).
    Component.onCompleted: {
        if (StartOptions.address !== "")
            settings.input = StartOptions.address
        else
            finder.searchAtStart()
        // The size and place the window had when it was last closed; 480 x 640 at first.
        const geometry = settings.windowGeometry
        if (geometry.width > 0 && geometry.height > 0) {
            x = geometry.x
            y = geometry.y
            width = geometry.width
            height = geometry.height
        }
        geometryRemembered = true
    }

    // Only the window's own size and place are remembered, never full screen's.
    property bool geometryRemembered: false
    function rememberGeometry() {
        if (geometryRemembered && visibility === Window.Windowed)
            settings.windowGeometry = Qt.rect(x, y, width, height)
    }
    onXChanged: rememberGeometry()
    onYChanged: rememberGeometry()
    onWidthChanged: rememberGeometry()
    onHeightChanged: rememberGeometry()

    // ---- Operations --------------------------------------------------------

    // The link starts once the typed address has stood still for a moment, so
    // that the addresses on the way (1.2.3.1, 1.2.3.10, ...) are never contacted.
    Timer {
        id: addressSettles
        objectName: "addressSettles"
        interval: 500
        property string address
        onTriggered: link.updateIp(address)
    }

    // A phone picked from a list, or the one the search found: as if its address were typed,
    // and connected at once (a whole address, not keystrokes on the way to one).
    function chooseAddress(address) {
        finder.dismiss()
        const field = connectionPage.addressField
        if (field.text === address) {
            link.updateIp(address)
            return
        }
        settings.input = address
        field.text = address
    }

    function handleAddressText(text, valid) {
        if (valid) {
            // The remembered address at start connects at once.
            const remembered = text === settings.input
            settings.input = text
            addressSettles.address = text
            if (remembered) {
                addressSettles.stop()
                link.updateIp(text)
            } else {
                addressSettles.restart()
            }
        } else {
            addressSettles.stop()
        }
        connectionPage.borderColor = !valid ? "#ed3333"
                                            : connectionPage.addressField.activeFocus ? "#2775b6" : "#dddddd"
    }

    // Typing never lands in the address because the screen switched under the
    // user: the field takes the focus only when the editor did not have it.
    function showIpInputView(visible) {
        const wasEditing = editorPage.editor.activeFocus
        if (visible)
            historyPanel.visible = false
        ipInputViewVisible = visible
        if (visible && wasEditing)
            connectionPage.forceActiveFocus() // keys go nowhere, not into the hidden editor
        else if (visible)
            connectionPage.addressField.focus = true
        else
            editorPage.focusEditor()
    }

    // The editor's font, in the points the platform's font dialog works with
    // (96 dpi), and with the family the editor really shows when none is chosen.
    property font editorFontInPoints
    editorFontInPoints.family: editorPage.editor.font.family !== "" ? editorPage.editor.font.family
                                                                    : Qt.application.font.family
    editorFontInPoints.pointSize: editorPage.editor.font.pixelSize * 3 / 4

    function openFontDialog() {
        if (fontDialog.visible)
            return
        fontDialog.visible = true
        // The platform's dialog exists once it is open: it starts on the editor's font.
        fontDialog.currentFont = editorFontInPoints
    }

    function openFontSizeDialog() { fontSizeDialog.visible = true }
    function openPaddingDialog() { paddingDialog.visible = true }
    function openColorDialog() { colorDialog.visible = true }
    function openBgColorDialog() { bgColorDialog.visible = true }
    function postToSaveNow() { link.postToSaveNow() }
    function postToUndo() { attrs.history.postToUndo() }
    function postToRedo() { attrs.history.postToRedo() }
    // The history's newest entry is the text shown: one Ctrl+Z past the editor's own
    // undo goes to the text before it.
    function undoWholeChange() {
        const before = editorPage.noteText()
        attrs.history.postToUndo()
        if (editorPage.noteText() === before)
            attrs.history.postToUndo()
    }
    function scrollToTop() { editorPage.scrollToTop() }
    function scrollToBottom() { editorPage.scrollToBottom() }

    // Find and replace work in the note on the editor screen.
    function openFind() { if (!ipInputViewVisible) editorPage.openFind(false) }
    function openReplace() { if (!ipInputViewVisible) editorPage.openFind(true) }
    function findNext() { if (!ipInputViewVisible) editorPage.findNext() }
    function findPrevious() { if (!ipInputViewVisible) editorPage.findPrevious() }
    function replaceAll() { if (!ipInputViewVisible) editorPage.replaceAll() }

    function zoomIn() { settings.zoomIn() }
    function zoomOut() { settings.zoomOut() }
    function resetZoom() { settings.resetZoom() }

    function toggleFullScreen() {
        if (visibility === Window.FullScreen)
            leaveFullScreen()
        else
            visibility = Window.FullScreen
    }
    function leaveFullScreen() {
        if (visibility === Window.FullScreen)
            visibility = Window.Windowed
    }

    function showMsg(title, msg) {
        msgDialog.title = title
        msgDialog.text = msg
        msgDialog.visible = true
    }

    function showShortcuts() {
        showMsg(qsTr("快捷键说明"), Shortcuts.helpText)
    }

    function justPrint(text) {
        TextTools.justPrint(text)
    }

    function toggleHistoryPanel() {
        if (historyPanel.visible)
            closeHistoryPanel()
        else if (!ipInputViewVisible)
            historyPanel.open()
    }

    function closeHistoryPanel() {
        historyPanel.visible = false
        editorPage.focusEditor()
    }

    function autoFormat() {
        link.keepVersionBeforeWholeChange("reformat")
        editorPage.replaceTextKeepingPlace(TextTools.autoFormat(editorPage.noteText(), attrs.isMarkdown))
    }

    function removeIndent() {
        justPrint("shift + Tab")
        if (attrs.noteId === 0)
            return
        const editor = editorPage.editor
        link.keepVersionBeforeWholeChange("removeIndent")
        editorPage.replaceTextKeepingPlace(TextTools.removeIndent(editorPage.noteText(),
                                                                  editorPage.notePosition(editor.selectionStart),
                                                                  editorPage.notePosition(editor.selectionEnd)))
    }

    function removeBlankLines() {
        justPrint("shift + Shift + L")
        if (attrs.noteId === 0)
            return
        const editor = editorPage.editor
        link.keepVersionBeforeWholeChange("removeBlankLines")
        editorPage.replaceTextKeepingPlace(TextTools.removeBlankLines(editorPage.noteText(),
                                                                      editorPage.notePosition(editor.selectionStart),
                                                                      editorPage.notePosition(editor.selectionEnd)))
    }

    function jumpToWeb(url) {
        Qt.openUrlExternally(url)
    }
}
