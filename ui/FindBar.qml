// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tavrin 1.0

// Find and replace: a strip above the text, in the look of the conflict banner.
// The search itself is the finder's; the bar passes it what is typed.
Rectangle {
    id: findBar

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

    Column {
        id: content
        x: 8
        y: 6
        width: findBar.width - 16
        spacing: 4

        Row {
            id: findRow
            width: parent.width
            spacing: 2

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
                id: btnFindPrevious
                objectName: "btnFindPrevious"
                text: "\u2191"
                font.pixelSize: 14
                Accessible.name: qsTr("上一个")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("上一个（Shift+Enter）")
                onClicked: findBar.previous()
            }

            ToolButton {
                id: btnFindNext
                objectName: "btnFindNext"
                text: "\u2193"
                font.pixelSize: 14
                Accessible.name: qsTr("下一个")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("下一个（Enter）")
                onClicked: findBar.next()
            }

            ToolButton {
                id: btnMatchCase
                objectName: "btnMatchCase"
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
                id: btnWholeWords
                objectName: "btnWholeWords"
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
                id: btnRegex
                objectName: "btnRegex"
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
                id: btnCloseFind
                objectName: "btnCloseFind"
                text: "\u00d7"
                font.pixelSize: 16
                Accessible.name: qsTr("关闭查找栏")
                onClicked: findBar.closeRequested()
            }
        }

        Row {
            id: replaceRow
            objectName: "replaceRow"
            width: parent.width
            visible: findBar.replaceMode && findBar.replaceAvailable
            spacing: 4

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
                text: qsTr("替换")
                font.pixelSize: 13
                Accessible.name: qsTr("替换当前匹配")
                onClicked: findBar.replaceOne()
            }

            Button {
                id: btnReplaceAll
                objectName: "btnReplaceAll"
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
            width: parent.width
            visible: text !== ""
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: finder.errorText !== "" || finder.messageWarns ? "#b3261e" : "#666666"
            text: finder.errorText !== "" ? finder.errorText : finder.message
        }
    }
}
