// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tavrin 1.0
import "dialogs"

// The history panel: the open note's kept versions, newest first, the selected
// one shown read-only with its differences from the editor's text marked; the
// other notes written here, and a search over every kept version.
Rectangle {
    // The link's VersionKeeper.
    property QtObject keeper
    // The note open in the editor can take a version.
    property bool canRestore: false
    // The versions listed: the open note's (-1) or another note's row.
    property var noteRow: -1
    property var versions: []
    property var notes: []
    property string shownText

    signal restoreRequested(string text)
    signal closeRequested()

    visible: false
    color: "#fafafa"

    function open() {
        noteRow = -1
        searchField.text = ""
        refresh()
        visible = true
        versionList.currentIndex = versions.length > 0 ? 0 : -1
        showSelected()
        versionList.forceActiveFocus()
    }

    function refresh() {
        versions = noteRow === -1 ? keeper.versionList() : keeper.versionsOfNote(noteRow)
        if (searchField.text === "")
            notes = keeper.noteList()
        else
            keeper.search(searchField.text) // the finds arrive in onSearchFinished
        sizeLabel.text = qsTr("已用 %1 MiB，上限").arg(keeper.storedMiB().toFixed(1))
    }

    function showSelected() {
        if (versionList.currentIndex < 0 || versionList.currentIndex >= versions.length) {
            shownText = ""
            versionView.text = ""
            return
        }
        shownText = keeper.versionText(versions[versionList.currentIndex].id)
        // The open note's versions show their differences from the editor's text; another
        // note's versions show as they are.
        versionView.textFormat = noteRow === -1 ? TextEdit.RichText : TextEdit.PlainText
        versionView.text = noteRow === -1 ? keeper.markedText(shownText) : shownText
    }

    function showNote(row, current) {
        noteRow = current ? -1 : row
        versions = noteRow === -1 ? keeper.versionList() : keeper.versionsOfNote(noteRow)
        versionList.currentIndex = versions.length > 0 ? 0 : -1
        showSelected()
        versionList.forceActiveFocus()
    }

    // Today's times by the clock, older ones with their day.
    function shortTime(ms) {
        const when = new Date(ms)
        const today = new Date()
        return when.toDateString() === today.toDateString()
                ? Qt.formatDateTime(when, "hh:mm:ss")
                : when.getFullYear() === today.getFullYear() ? Qt.formatDateTime(when, "MM-dd hh:mm")
                                                             : Qt.formatDateTime(when, "yyyy-MM-dd")
    }

    function restoreSelected() {
        if (noteRow === -1 && canRestore && versionList.currentIndex >= 0)
            restoreRequested(shownText)
    }

    Keys.onEscapePressed: closeRequested()

    // Clicks and wheels stay in the panel.
    MouseArea {
        anchors.fill: parent
        onWheel: wheel.accepted = true
    }

    // Wraps on a narrow window.
    Flow {
        id: headerRow
        objectName: "headerRow"
        x: 8
        y: 6
        width: parent.width - 16
        spacing: 8

        Label {
            id: historyTitle
            objectName: "historyTitle"
            height: btnCloseHistory.height
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 15
            font.bold: true
            text: qsTr("历史版本")
        }
        Label {
            id: sizeLabel
            objectName: "sizeLabel"
            height: btnCloseHistory.height
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
        }
        SpinBox {
            id: sizeLimitBox
            objectName: "sizeLimitBox"
            from: 1
            to: 1048576
            editable: true
            value: keeper ? keeper.sizeLimitMiB : 200
            onValueModified: keeper.sizeLimitMiB = value
            Accessible.name: qsTr("历史版本的空间上限（MiB）")
        }
        Button {
            id: btnClearHistory
            objectName: "btnClearHistory"
            text: qsTr("清除全部历史")
            onClicked: clearDialog.open()
        }
        Button {
            id: btnCloseHistory
            objectName: "btnCloseHistory"
            text: qsTr("关闭")
            onClicked: closeRequested()
        }
    }

    // The notes written here (or the search's finds), then the versions of the one chosen.
    Column {
        id: listColumn
        objectName: "listColumn"
        x: 8
        y: headerRow.y + headerRow.height + 8
        width: Math.max(180, parent.width * 0.45)
        height: parent.height - y - 8
        spacing: 6

        TextField {
            id: searchField
            objectName: "searchField"
            width: parent.width
            placeholderText: qsTr("在所有版本中搜索")
            onAccepted: refresh()
            Keys.onEscapePressed: closeRequested()
        }

        ListView {
            id: noteList
            objectName: "noteList"
            width: parent.width
            height: parent.height * 0.3
            clip: true
            model: notes
            delegate: ItemDelegate {
                width: noteList.width
                highlighted: modelData.current === true && noteRow === -1
                contentItem: Label {
                    text: (modelData.firstLine !== "" ? modelData.firstLine : qsTr("（空）"))
                          + "\n" + modelData.address + "  " + modelData.time
                    elide: Text.ElideRight
                    font.pixelSize: 12
                }
                onClicked: showNote(modelData.noteRow !== undefined ? modelData.noteRow : modelData.row,
                                    modelData.current === true)
            }
        }

        ListView {
            id: versionList
            objectName: "versionList"
            width: parent.width
            height: parent.height - searchField.height - noteList.height - 12
            clip: true
            model: versions
            highlightMoveDuration: 0
            highlight: Rectangle { color: "#dbe8f7" }
            keyNavigationEnabled: true
            onCurrentIndexChanged: showSelected()
            Keys.onReturnPressed: restoreSelected()
            Keys.onEnterPressed: restoreSelected()
            Keys.onEscapePressed: closeRequested()
            delegate: Item {
                width: versionList.width
                height: versionLabel.implicitHeight + 8
                Label {
                    id: versionLabel
                    x: 4
                    y: 4
                    width: parent.width - 8
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    //: One kept version: %1 its time, %2 what made it, %3 the characters it changed.
                    text: qsTr("%1  %2  ±%3").arg(shortTime(modelData.time))
                                             .arg(modelData.reason).arg(modelData.changed)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        versionList.currentIndex = index
                        versionList.forceActiveFocus()
                    }
                }
            }
        }
    }

    // The selected version, read-only, and what can be done with it.
    Item {
        id: viewPane
        objectName: "viewPane"
        x: listColumn.x + listColumn.width + 8
        y: listColumn.y
        width: parent.width - x - 8
        height: listColumn.height

        ScrollView {
            id: versionScroll
            objectName: "versionScroll"
            width: parent.width
            height: parent.height - btnRestoreVersion.height - 8
            clip: true
            TextArea {
                id: versionView
                objectName: "versionView"
                readOnly: true
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                font.pixelSize: 13
                background: Rectangle { color: "white"; border.color: "#dddddd" }
                Keys.onEscapePressed: closeRequested()
            }
        }

        Row {
            anchors.bottom: parent.bottom
            spacing: 8
            Button {
                id: btnRestoreVersion
                objectName: "btnRestoreVersion"
                text: qsTr("恢复此版本")
                enabled: noteRow === -1 && canRestore && versionList.currentIndex >= 0
                onClicked: restoreSelected()
            }
            Button {
                id: btnCopyVersion
                objectName: "btnCopyVersion"
                text: qsTr("复制")
                enabled: versionList.currentIndex >= 0
                onClicked: TextTools.copyToClipboard(shownText)
            }
        }
    }

    MessageDialog {
        id: clearDialog
        objectName: "clearDialog"
        parent: Overlay.overlay
        title: qsTr("清除全部历史")
        text: qsTr("删除本机保存的全部历史版本？此操作无法撤销。")
        standardButtons: Dialog.Yes | Dialog.No
        onAccepted: keeper.clearAll() // the lists follow once it is done
    }

    Connections {
        target: keeper
        function onSearchFinished(query, found) {
            if (visible && query === searchField.text)
                notes = found
        }
        function onVersionsChanged() {
            if (!visible)
                return
            const id = versionList.currentIndex >= 0 && versionList.currentIndex < versions.length
                       ? versions[versionList.currentIndex].id : -1
            refresh()
            let index = versions.findIndex(v => v.id === id)
            versionList.currentIndex = index >= 0 ? index : (versions.length > 0 ? 0 : -1)
            showSelected()
        }
    }
}
