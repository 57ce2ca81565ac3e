// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Shortcuts.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace tavrin {

// Built once, on the first call, as a function-local static, and handed out by reference. The
// order here is the order of both actions() and helpText(). One operation can appear under several
// sequences (zoomIn has both Ctrl+= and Ctrl++), and each pair becomes its own entry.
const QVector<Shortcuts::Entry>& Shortcuts::entries() {
    // QT_TRANSLATE_NOOP only marks each help text for extraction under the context
    // tavrin::Shortcuts. The table holds the source text, and help() translates it when asked.
    static const QVector<Entry> list{
        {"Ctrl+S", "postToSaveNow", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "保存")},
        {"Ctrl+T", "openFontSizeDialog", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "字体大小")},
        {"Ctrl+O", "openColorDialog", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "文字颜色")},
        {"Ctrl+B", "openBgColorDialog", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "背景颜色")},
        {"Ctrl+P", "openPaddingDialog", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "内边距")},
        {"Ctrl+Z", "postToUndo", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "撤回")},
        {"Page Up", "scrollToTop", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "聚焦到文首")},
        {"Page Down", "scrollToBottom", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "聚焦到文末")},
        {"Ctrl+Shift+T", "openFontDialog", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "修改字体")},
        {"Ctrl+Shift+F", "autoFormat", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "段首缩进+插入空行")},
        {"Ctrl+Shift+L", "removeBlankLines", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "移除空行")},
        {"Shift+Tab", "removeIndent", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "移除段首缩进")},
        {"Ctrl+Shift+H", "toggleHistoryPanel", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "历史版本")},
        {"Ctrl+Shift+Z", "postToRedo", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "反撤回")},
        {"Ctrl+F", "openFind", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "查找（Esc 关闭查找栏）")},
        {"Ctrl+H", "openReplace", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "替换")},
        {"F3", "findNext", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "查找下一个（或 Enter）")},
        {"Shift+F3", "findPrevious",
         QT_TRANSLATE_NOOP("tavrin::Shortcuts", "查找上一个（或 Shift+Enter）")},
        {"Ctrl+Alt+Return", "replaceAll", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "全部替换")},
        {"Ctrl+=", "zoomIn", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "放大字体（或 Ctrl+滚轮）")},
        {"Ctrl++", "zoomIn", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "放大字体")},
        {"Ctrl+-", "zoomOut", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "缩小字体")},
        {"Ctrl+0", "resetZoom", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "恢复默认字体大小")},
        {"F11", "toggleFullScreen", QT_TRANSLATE_NOOP("tavrin::Shortcuts", "全屏（Esc 退出）")},
    };
    return list;
}

// The context is the class's meta-object name, which has to equal tavrin::Shortcuts, the context
// the table marks its texts with; otherwise the lookup finds nothing and the source text comes
// back. Translated at each call, so the result follows whatever translator is installed at that
// moment.
QString Shortcuts::help(const Entry& entry) {
    return QCoreApplication::translate(staticMetaObject.className(), entry.help);
}

// One map per entry, keyed sequence, operation and help. The help is translated now, so a list
// taken before the language changes keeps the old texts.
QVariantList Shortcuts::actions() const {
    QVariantList list;
    for (const Entry& entry : entries())
        list.append(QVariantMap{{QStringLiteral("sequence"), QString::fromLatin1(entry.sequence)},
                                {QStringLiteral("operation"), QString::fromLatin1(entry.operation)},
                                {QStringLiteral("help"), help(entry)}});
    return list;
}

QString Shortcuts::helpText() const {
    QStringList lines;
    // One line per entry, joined by newlines with none after the last; the layout of each line is
    // itself translatable.
    for (const Entry& entry : entries()) {
        //: One line of the shortcut help: %1 the keys, %2 what they do.
        lines.append(tr("%1:%2").arg(QString::fromLatin1(entry.sequence), help(entry)));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tavrin
