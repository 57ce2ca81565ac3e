// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tavrin 1.0

// Find and replace: a strip above the text, in the look of the conflict banner.
// The search itself is the finder's; the bar passes it what is typed.
Rectangle {
    id: findBar
    objectName: "findBar"

    property NoteFinder finder
    // The editor whose selection the bar starts from and moves.
    property Item editor
    // Replace is offered only while the note takes changes.
    property bool replaceAvailable: true
    property bool replaceMode: false
    readonly property alias findField: findField
    readonly property alias replaceField: replaceField

    signal closeRequested()

    height: visible ? content.implicitHeight + 12 : 0
    color: "#fff4d6"

    // Escape from any control of the bar closes it.
    Keys.onEscapePressed: closeRequested()

    function search() {
        finder.searchFrom(editor.selectionStart)
    }
    function next() { finder.findNext(editor.selectionStart, editor.selectionEnd) }
    function previous() { finder.findPrevious(editor.selectionStart, editor.selectionEnd) }
    function replaceOne() {
        if (replaceMode && replaceAvailable)
            finder.replaceCurrent(replaceField.text, editor.selectionStart, editor.selectionEnd)
    }
    function replaceEvery() {
        if (replaceMode && replaceAvailable)
            finder.replaceAll(replaceField.text)
    }

    // Enter goes on, Shift+Enter back, Ctrl+Alt+Enter replaces all (as the
    // shortcut list says); Escape closes the bar.
    function handleKey(event, onEnter) {
        const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (enter && (event.modifiers & Qt.ControlModifier) && (event.modifiers & Qt.AltModifier)) {
            replaceEvery()
            event.accepted = true
        } else if (enter && (event.modifiers & Qt.ShiftModifier)) {
            previous()
            event.accepted = true
        } else if (enter) {
            onEnter()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            closeRequested()
            event.accepted = true
        }
    }

    // Laid out with anchors, not positioners: every size holds at once, without waiting for a frame.
    Item {
        id: content
        objectName: "content"
        x: 8
        y: 6
        width: findBar.width - 16
        implicitHeight: findRow.height + (replaceRow.visible ? replaceRow.height + 4 : 0)
                        + (tvFindMessage.visible ? tvFindMessage.height + 4 : 0)

        Item {
            id: findRow
            objectName: "findRow"
            width: parent.width
            height: Math.max(findField.implicitHeight, btnCloseFind.implicitHeight)
            readonly property int spacing: 2

            TextField {
                id: findField
                objectName: "findField"
                // What the other controls leave.
                width: Math.max(80, findRow.width - tvMatchCount.width - btnFindPrevious.width
                                - btnFindNext.width - btnMatchCase.width - btnWholeWords.width
                                - btnRegex.width - btnCloseFind.width - 7 * findRow.spacing)
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 13
                selectByMouse: true
                placeholderText: qsTr("查找")
                Accessible.name: qsTr("查找内容")
                color: finder.errorText !== "" ? "#b3261e" : palette.text
                background: Rectangle {
                    implicitHeight: 28
                    color: finder.errorText !== "" ? "#fdecea" : "white"
                    border.color: finder.errorText !== "" ? "#b3261e"
                                                           : findField.activeFocus ? "#2775b6" : "#cccccc"
                    border.width: findField.activeFocus || finder.errorText !== "" ? 2 : 1
                }
                onTextChanged: {
                    finder.pattern = text
                    findBar.search()
                }
                Keys.onPressed: findBar.handleKey(event, findBar.next)
            }

            Label {
                id: tvMatchCount
                objectName: "tvMatchCount"
                anchors.left: findField.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                width: visible ? implicitWidth : 0
                font.pixelSize: 13
                leftPadding: 4
                rightPadding: 4
                visible: finder.pattern !== "" && finder.errorText === ""
                color: finder.matchCount === 0 ? "#b3261e" : "#444444"
                text: finder.matchCount === 0 ? qsTr("无结果")
                    : finder.matchCount < 0 ? "…"
                    : finder.currentIndex < 0 ? qsTr("%1 处").arg(finder.matchCount)
                    //: The current match and the number of matches: "3 / 17".
                    : qsTr("%1 / %2").arg(finder.currentIndex + 1).arg(finder.matchCount)
            }

            ToolButton {
                // Clicked, they leave the keys in the field; Tab still reaches them.
                focusPolicy: Qt.TabFocus
                id: btnFindPrevious
                objectName: "btnFindPrevious"
                anchors.left: tvMatchCount.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2191"
                font.pixelSize: 14
                Accessible.name: qsTr("上一个")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("上一个（Shift+Enter）")
                onClicked: findBar.previous()
            }

            ToolButton {
                // Clicked, they leave the keys in the field; Tab still reaches them.
                focusPolicy: Qt.TabFocus
                id: btnFindNext
                objectName: "btnFindNext"
                anchors.left: btnFindPrevious.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2193"
                font.pixelSize: 14
                Accessible.name: qsTr("下一个")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("下一个（Enter）")
                onClicked: findBar.next()
            }

            ToolButton {
                // Clicked, they leave the keys in the field; Tab still reaches them.
                focusPolicy: Qt.TabFocus
                id: btnMatchCase
                objectName: "btnMatchCase"
                anchors.left: btnFindNext.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: "Aa"
                font.pixelSize: 13
                checkable: true
                checked: finder.caseSensitive
                Accessible.name: qsTr("区分大小写")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("区分大小写")
                onToggled: {
                    finder.caseSensitive = checked
                    findBar.search()
                }
            }

            ToolButton {
                // Clicked, they leave the keys in the field; Tab still reaches them.
                focusPolicy: Qt.TabFocus
                id: btnWholeWords
                objectName: "btnWholeWords"
                anchors.left: btnMatchCase.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("全词")
                font.pixelSize: 13
                checkable: true
                checked: finder.wholeWords
                Accessible.name: qsTr("全词匹配")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("全词匹配")
                onToggled: {
                    finder.wholeWords = checked
                    findBar.search()
                }
            }

            ToolButton {
                // Clicked, they leave the keys in the field; Tab still reaches them.
                focusPolicy: Qt.TabFocus
                id: btnRegex
                objectName: "btnRegex"
                anchors.left: btnWholeWords.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: ".*"
                font.pixelSize: 13
                checkable: true
                checked: finder.regularExpression
                Accessible.name: qsTr("正则表达式")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("正则表达式")
                onToggled: {
                    finder.regularExpression = checked
                    findBar.search()
                }
            }

            ToolButton {
                // Clicked, they leave the keys in the field; Tab still reaches them.
                focusPolicy: Qt.TabFocus
                id: btnCloseFind
                objectName: "btnCloseFind"
                anchors.left: btnRegex.right
                anchors.leftMargin: findRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: "\u00d7"
                font.pixelSize: 16
                Accessible.name: qsTr("关闭查找栏")
                onClicked: findBar.closeRequested()
            }
        }

        Item {
            id: replaceRow
            objectName: "replaceRow"
            y: findRow.height + 4
            width: parent.width
            height: Math.max(replaceField.implicitHeight, btnReplace.implicitHeight)
            visible: findBar.replaceMode && findBar.replaceAvailable
            readonly property int spacing: 4

            TextField {
                id: replaceField
                objectName: "replaceField"
                width: Math.max(80, replaceRow.width - btnReplace.width - btnReplaceAll.width
                                - 2 * replaceRow.spacing)
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 13
                selectByMouse: true
                placeholderText: qsTr("替换为")
                Accessible.name: qsTr("替换为")
                Keys.onPressed: findBar.handleKey(event, findBar.replaceOne)
            }

            Button {
                id: btnReplace
                objectName: "btnReplace"
                anchors.left: replaceField.right
                anchors.leftMargin: replaceRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("替换")
                font.pixelSize: 13
                Accessible.name: qsTr("替换当前匹配")
                onClicked: findBar.replaceOne()
            }

            Button {
                id: btnReplaceAll
                objectName: "btnReplaceAll"
                anchors.left: btnReplace.right
                anchors.leftMargin: replaceRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("全部替换")
                font.pixelSize: 13
                Accessible.name: qsTr("全部替换")
                onClicked: findBar.replaceEvery()
            }
        }

        // Qt's words for a bad pattern, or what the last step did.
        Label {
            id: tvFindMessage
            objectName: "tvFindMessage"
            y: replaceRow.visible ? replaceRow.y + replaceRow.height + 4 : findRow.height + 4
            width: parent.width
            visible: text !== ""
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: finder.errorText !== "" || finder.messageWarns ? "#b3261e" : "#666666"
            text: finder.errorText !== "" ? finder.errorText : finder.message
        }
    }
}
