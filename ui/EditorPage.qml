// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tavrin 1.0

// The editor screen: the note in a scrolling, wrapping plain-text editor
// drawn with the chosen appearance.
Item {
    // The appearance: settings' fontSize, padding, fontFamily, bgColor, color.
    property QtObject appearance
    // Where the editor's font comes from; empty for none.
    property url fontSource
    readonly property alias editor: textEdit
    // The exact note next to the editor's document; its changes go to the link.
    readonly property alias noteDocument: noteDocument
    property alias noteLink: noteDocument.link
    readonly property alias flick: flickView
    // The editor takes typing only where it is sent or kept.
    property bool editable: true
    // Where the text stands; empty: no status line.
    property string statusText
    // The status line warns (offline, refused, a failed save).
    property bool statusWarns: false
    // The local text that could not be merged; empty: no banner.
    property string conflictText

    signal keepLocalRequested()
    signal keepPhoneRequested()
    // The history panel was asked for (the status line's button).
    signal historyRequested()

    // Every change of the selection start (in note positions), and redo past
    // the editor's own redo. Changes of the text go from noteDocument to the link.
    signal selectionStartMoved(int start, int end)
    signal redoPastEditor()
    signal undoPastEditor()

    // The strips above the text: they stack, and the text starts below them.
    Item {
        id: topStrips
        objectName: "topStrips"
        width: parent.width
        height: conflictBanner.height + findBar.height

        // Both sides changed the same place: the phone's text shows, the local one is offered.
        Rectangle {
            id: conflictBanner
            objectName: "conflictBanner"
            visible: conflictText !== ""
            width: parent.width
            // (Not `visible`: that also turns false while the page is hidden, and the text
            // would move under the cursor's scrolling.)
            height: conflictText !== "" ? conflictLayout.height + 12 : 0
            color: "#fff4d6"

            // A message too long to stand beside the buttons goes on its own line above them.
            readonly property bool stacked: tvConflict.implicitWidth > width - conflictButtons.width - 24

            Item {
                id: conflictLayout
                objectName: "conflictLayout"
                x: 8
                y: 6
                width: conflictBanner.width - 16
                height: conflictBanner.stacked ? tvConflict.height + 6 + conflictButtons.height
                                               : Math.max(tvConflict.height, conflictButtons.height)

                Label {
                    id: tvConflict
                    objectName: "tvConflict"
                    width: conflictBanner.stacked ? parent.width : parent.width - conflictButtons.width - 8
                    y: conflictBanner.stacked ? 0 : (parent.height - height) / 2
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    text: qsTr("手机上的便签也改了同一处：现在显示手机的文本。本机的文本可以恢复（或按 Ctrl+Shift+Z）。")
                }

                Item {
                    id: conflictButtons
                    objectName: "conflictButtons"
                    anchors.right: parent.right
                    y: conflictBanner.stacked ? tvConflict.height + 6 : (parent.height - height) / 2
                    width: btnKeepLocal.width + 8 + btnKeepPhone.width
                    height: Math.max(btnKeepLocal.height, btnKeepPhone.height)

                    Button {
                        id: btnKeepLocal
                        objectName: "btnKeepLocal"
                        text: qsTr("恢复本机文本")
                        onClicked: keepLocalRequested()
                    }

                    Button {
                        id: btnKeepPhone
                        objectName: "btnKeepPhone"
                        x: btnKeepLocal.width + 8
                        text: qsTr("保留手机文本")
                        onClicked: keepPhoneRequested()
                    }
                }
            }
        }

        FindBar {
            id: findBar
            objectName: "findBar"
            y: conflictBanner.height
            width: parent.width
            visible: false
            finder: noteFinder
            editor: textEdit
            replaceAvailable: editable
            onCloseRequested: closeFind()
        }
    }

    ScrollView {
        id: scrollView
        objectName: "scrollView"
        anchors.top: topStrips.bottom
        anchors.bottom: statusBar.top
        width: parent.width
        // The text never runs over the strips above it or the status line below.
        clip: true

        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.interactive: true
        // The chosen background colour lies under the text only.
        background: Rectangle { color: appearance.bgColor }

        Flickable {
            id: flickView
            objectName: "flickView"
            width: scrollView.width
            height: scrollView.height
            contentWidth: textEdit.paintedWidth
            contentHeight: textEdit.paintedHeight
            onContentYChanged: updateVisibleRange()
            // A strip that opens or closes above the text keeps the cursor in view.
            onHeightChanged: {
                ensureVisible(textEdit.cursorRectangle)
                updateVisibleRange()
            }

            function ensureVisible(r) {
                if (contentX >= r.x)
                    contentX = r.x
                else if (contentX + width <= r.x + r.width)
                    contentX = r.x + r.width - width
                if (contentY >= r.y)
                    contentY = r.y
                else if (contentY + height <= r.y + r.height)
                    contentY = r.y + r.height - height
            }

            FontLoader {
                id: myFont
                objectName: "myFont"
                source: fontSource
                onStatusChanged: {
                    if (status === FontLoader.Ready)
                        textEdit.font.family = appearance.fontFamily !== "" ? appearance.fontFamily : name
                }
            }

            // A click below a short note still puts the cursor in it, at the end.
            MouseArea {
                id: belowText
                objectName: "belowText"
                y: textEdit.height
                width: flickView.width
                height: Math.max(0, flickView.height - textEdit.height)
                onPressed: {
                    textEdit.forceActiveFocus()
                    textEdit.cursorPosition = textEdit.length
                }
            }

            // A TextEdit that draws only the part of the note in view.
            NoteTextEdit {
                id: textEdit
                objectName: "textEdit"
                readOnly: !editable
                width: scrollView.width
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                // A match found from the find bar stays selected while the bar has the keys.
                persistentSelection: true
                // Shown and blinking only while the editor has the keys: a blinking cursor in
                // an unfocused long note would repaint it twice a second for nothing.
                cursorVisible: activeFocus
                focus: true
                color: appearance.color
                textMargin: appearance.padding
                // A size that is not positive would be ignored with a warning.
                font.pixelSize: Math.max(1, appearance.fontSize)
                tabStopDistance: appearance.fontSize * 2
                font.family: appearance.fontFamily
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("便签")
                Accessible.description: qsTr("手机上打开的便签，所做的修改会立即发送到手机")

                // Undo and redo are the editor's own while it has something to undo or
                // redo; then the window's history, which also holds the whole-text
                // changes (a reformat, a restored version) and the edits that a
                // dropped connection kept from the phone.
                Keys.onPressed: {
                    if (event.matches(StandardKey.Redo) && !canRedo) {
                        redoPastEditor()
                        event.accepted = true
                    } else if (event.matches(StandardKey.Undo) && !canUndo) {
                        undoPastEditor()
                        event.accepted = true
                    }
                }

                onCursorRectangleChanged: flickView.ensureVisible(cursorRectangle)
                onSelectionStartChanged: selectionStartMoved(noteDocument.notePosition(selectionStart),
                                                             noteDocument.notePosition(selectionEnd))
            }

            NoteDocument {
                id: noteDocument
                objectName: "noteDocument"
                textDocument: textEdit.textDocument
            }
        }
    }

    // Ctrl+wheel zooms; any other wheel scrolls the text.
    MouseArea {
        id: wheelZoom
        objectName: "wheelZoom"
        anchors.fill: scrollView
        acceptedButtons: Qt.NoButton
        property int pendingDelta: 0
        onWheel: {
            if (!(wheel.modifiers & Qt.ControlModifier)) {
                wheel.accepted = false
                return
            }
            pendingDelta += wheel.angleDelta.y
            while (pendingDelta >= 120) {
                appearance.zoomIn()
                pendingDelta -= 120
            }
            while (pendingDelta <= -120) {
                appearance.zoomOut()
                pendingDelta += 120
            }
        }
    }

    NoteFinder {
        id: noteFinder
        objectName: "noteFinder"
        noteDocument: noteDocument
        active: findBar.visible
        onMatchChosen: textEdit.select(start, end)
        onResultsChanged: updateVisibleRange()
    }

    NoteCounter {
        id: noteCounter
        objectName: "noteCounter"
        noteDocument: noteDocument
    }

    readonly property alias finder: noteFinder
    readonly property alias findBar: findBar
    readonly property bool findOpen: findBar.visible

    // Where matches are highlighted: the part of the note in view.
    function updateVisibleRange() {
        if (!findBar.visible)
            return
        noteFinder.setVisibleArea(flickView.contentY, flickView.contentY + flickView.height)
    }

    // Ctrl+F and Ctrl+H: the bar with the keys in its search (replace) field; a
    // selection on one line becomes what is searched.
    function openFind(replace) {
        const selected = textEdit.selectedText
        const wasOpen = findBar.visible
        findBar.replaceMode = replace
        findBar.visible = true
        if (selected !== "" && selected.indexOf("\u2029") < 0 && selected.indexOf("\n") < 0
                && selected !== findBar.findField.text) {
            findBar.findField.text = selected
        } else if (!wasOpen && findBar.findField.text !== "") {
            findBar.search()
        }
        updateVisibleRange()
        const field = replace && editable ? findBar.replaceField : findBar.findField
        field.forceActiveFocus()
        field.selectAll()
    }

    // Escape: the keys go back to the editor, the selection stays.
    function closeFind() {
        findBar.visible = false
        textEdit.forceActiveFocus()
    }

    function findNext() {
        if (!findBar.visible)
            openFind(false)
        else
            findBar.next()
    }

    function findPrevious() {
        if (!findBar.visible)
            openFind(false)
        else
            findBar.previous()
    }

    function replaceAll() {
        if (findBar.visible)
            findBar.replaceEvery()
    }

    function scrollToTop() {
        flickView.contentY = 0
    }

    function scrollToBottom() {
        flickView.contentY = flickView.contentHeight - flickView.height
    }

    // The link's texts (a note, a merge, a hint): the cursor stays where it
    // was, at the end when it was there, so that typing goes on in place.
    function replaceTextKeepingCursor(newText) {
        const atEnd = textEdit.cursorPosition === textEdit.length
        const position = textEdit.cursorPosition
        textEdit.wrapMode = TextTools.needsWrapAnywhere(newText) ? TextEdit.WrapAnywhere : TextEdit.Wrap
        noteDocument.setText(newText)
        textEdit.cursorPosition = atEnd ? textEdit.length : Math.min(position, textEdit.length)
    }

    // The note's exact text, and a note position for the editor's selection.
    function noteText() {
        return noteDocument.text
    }

    function notePosition(editorPosition) {
        return noteDocument.notePosition(editorPosition)
    }

    // Reformatting: assign the whole text (recorded and pushed like typing),
    // put the cursor back at the old selection start, then the scroll position.
    // The cursor is placed through cursorPosition: TextEdit.select() raises a
    // text change of its own, which would record and push the text twice.
    function replaceTextKeepingPlace(newText) {
        const start = textEdit.selectionStart
        const contentY = flickView.contentY
        noteDocument.setText(newText)
        textEdit.cursorPosition = start
        flickView.contentY = contentY
    }

    // The counts of the note, or of the selection while there is one.
    readonly property string countsText: {
        if (!editable)
            return ""
        if (textEdit.selectionStart !== textEdit.selectionEnd) {
            const counts = noteCounter.selectionCounts(textEdit.selectionStart, textEdit.selectionEnd)
            //: Counts of the selection, then the note's words: %1 words, %2 characters, %3 paragraphs, %4 the note's words.
            return qsTr("选中 %1 字 · %2 字符 · %3 段（全文 %4 字）").arg(counts.words).arg(counts.characters)
                .arg(counts.paragraphs).arg(noteCounter.words)
        }
        //: The note's counts: %1 words, %2 characters (line breaks left out), %3 paragraphs.
        return qsTr("%1 字 · %2 字符 · %3 段").arg(noteCounter.words).arg(noteCounter.characters)
            .arg(noteCounter.paragraphs)
    }

    // Where the text stands, under the text and never over it.
    Rectangle {
        id: statusBar
        objectName: "statusBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: statusText !== "" || countsText !== "" ? 22 : 0
        visible: height > 0
        color: statusWarns ? "#fdecea" : "#f3f3f3"

        Label {
            id: tvSyncStatus
            objectName: "tvSyncStatus"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - btnHistory.width - 24
                   - (tvCounts.text !== "" ? tvCounts.width + 12 : 0)
            elide: Text.ElideRight
            font.pixelSize: 12
            color: statusWarns ? "#b3261e" : "#666666"
            text: statusText
        }

        // Opens the history panel, as Ctrl+Shift+H does; never takes the editor's focus.
        ToolButton {
            id: btnHistory
            objectName: "btnHistory"
            anchors.right: parent.right
            anchors.rightMargin: 4
            height: parent.height
            focusPolicy: Qt.NoFocus
            font.pixelSize: 12
            text: qsTr("历史版本")
            onClicked: historyRequested()
        }

        Label {
            id: tvCounts
            objectName: "tvCounts"
            anchors.right: btnHistory.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, (parent.width - btnHistory.width) * 0.6)
            elide: Text.ElideLeft
            font.pixelSize: 12
            color: "#666666"
            text: countsText
        }
    }

    function focusEditor() {
        textEdit.forceActiveFocus()
    }
}
