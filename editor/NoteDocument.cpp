// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/NoteDocument.h"

#include "editor/FreedMemory.h"
#include "link/PhoneLink.h"
#include "tools/History.h"

#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace tavrin {

NoteDocument::NoteDocument(QObject* parent)
    : QObject(parent) {}

QTextDocument* NoteDocument::document() const {
    return m_quickDocument ? m_quickDocument->textDocument() : nullptr;
}

void NoteDocument::setTextDocument(QQuickTextDocument* quickDocument) {
    if (m_quickDocument == quickDocument)
        return;
    if (QTextDocument* old = document())
        disconnect(old, nullptr, this, nullptr);
    m_quickDocument = quickDocument;
    if (QTextDocument* doc = document()) {
        // Whatever the editor holds already is the note, as typed.
        m_mirror.setText(notetext::typedForm(doc->toRawText()));
        m_revision = doc->revision();
        connect(doc, &QTextDocument::contentsChange, this, &NoteDocument::onContentsChange);
    } else {
        m_mirror.setText(QString());
    }
    emit textDocumentChanged();
}

void NoteDocument::setLink(PhoneLink* link) {
    if (m_link == link)
        return;
    if (m_link)
        disconnect(m_link, nullptr, this, nullptr);
    m_link = link;
    if (m_link)
        connect(m_link, &PhoneLink::syncStatusChanged, this, [this] { m_freedMemory.moved(); });
    emit linkChanged();
}

int NoteDocument::notePosition(int documentPosition) const {
    return m_mirror.notePosition(documentPosition);
}

int NoteDocument::documentPosition(int notePosition) const {
    return m_mirror.documentPosition(notePosition);
}

void NoteDocument::setText(const QString& text) {
    // The same text again changes nothing, not even its line breaks.
    if (text == m_mirror.text())
        return;
    const int oldLength = m_mirror.text().size();
    m_mirror.setText(text);
    QTextDocument* doc = document();
    if (doc) {
        const QString shown = notetext::displayForm(text);
        m_settingText = true;
        m_documentChanged = false;
        // Through the editor, which resets its cursor and undo as for any text it is given.
        if (auto* editor = qobject_cast<QQuickItem*>(m_quickDocument->parent()))
            editor->setProperty("text", shown);
        // The editor skips a text that reads the same as its own, yet a U+2028
        // or an NBSP may stand where the note now has a LF or a space.
        if (!m_documentChanged) {
            QString raw = shown;
            std::replace(raw.begin(), raw.end(), QChar(QLatin1Char('\n')),
                         notetext::kParagraphSeparator);
            if (doc->toRawText() != raw)
                doc->setPlainText(shown);
        }
        m_settingText = false;
        m_revision = doc->revision();
    }
    // The editor's undo starts afresh with a new text.
    m_replaced.clear();
    m_freedMemory.moved();
    emit noteChanged(0, oldLength, text.size());
    if (m_link)
        m_link->justUpdateContent(m_mirror.text());
}

bool NoteDocument::replace(const QVector<TextReplacement>& edits) {
    QTextDocument* doc = document();
    if (!doc || edits.isEmpty() || m_settingText)
        return false;
    const QString before = m_mirror.text();
    const QString after = applyEdits(before, edits);
    if (after == before)
        return false;
    // The note from the first piece to the end of the last one changed.
    const int position = edits.constFirst().start;
    const int removed = edits.constLast().start + edits.constLast().length - position;
    const int added = removed + after.size() - before.size();
    // The document takes that stretch's shown form in one insertion: one undo
    // step and one change report, which is the note's own and not read back as
    // typing. (Piece by piece, ten thousand pieces cost the document seconds.)
    const int documentStart = m_mirror.documentPosition(position);
    const int documentEnd = m_mirror.documentPosition(position + removed);
    auto* editor = qobject_cast<QQuickItem*>(m_quickDocument->parent());
    const int cursorNote =
        editor ? m_mirror.notePosition(editor->property("cursorPosition").toInt()) : -1;
    m_settingText = true;
    QTextCursor cursor(doc);
    cursor.setPosition(documentStart);
    cursor.setPosition(documentEnd, QTextCursor::KeepAnchor);
    cursor.insertText(notetext::displayForm(QStringView(after).mid(position, added)));
    m_settingText = false;
    m_revision = doc->revision();
    m_mirror.setText(after);
    // A piece whose shown form joins its neighbours differently (a lone CR
    // before a typed LF) leaves the document out of step: then it takes the
    // note's shown form whole.
    if (m_mirror.documentLength() != doc->characterCount() - 1) {
        m_settingText = true;
        doc->setPlainText(notetext::displayForm(after));
        m_settingText = false;
        m_revision = doc->revision();
    }
    // The editor's cursor stays by the text it was in, moved by the pieces before it.
    if (editor && cursorNote > position) {
        int moved = cursorNote;
        for (const TextReplacement& edit : edits) {
            if (edit.start >= cursorNote)
                break;
            moved = edit.start + edit.length <= cursorNote
                        ? moved + int(edit.text.size()) - edit.length
                        : edit.start + int(edit.text.size()) + (moved - cursorNote);
        }
        editor->setProperty("cursorPosition", m_mirror.documentPosition(moved));
    }
    // The editor's undo and redo of this step give these texts back exactly.
    const auto remember = [this](const QString& note) {
        QString shown = notetext::displayForm(note);
        std::replace(shown.begin(), shown.end(), QChar(QLatin1Char('\n')),
                     notetext::kParagraphSeparator);
        m_replaced.push_back({note, shown});
    };
    constexpr size_t kReplacedKept = 4;
    remember(before);
    remember(after);
    while (m_replaced.size() > kReplacedKept)
        m_replaced.pop_front();
    takeChange({position, removed, added});
    return true;
}

bool NoteDocument::takeReplacedText() {
    QTextDocument* doc = document();
    const int length = doc->characterCount() - 1;
    for (auto it = m_replaced.crbegin(); it != m_replaced.crend(); ++it) {
        // The length first: a keystroke's report costs no more than that.
        if (it->shown.size() != length || it->note == m_mirror.text())
            continue;
        if (doc->toRawText() != it->shown)
            continue;
        const TextChange change = textChange(m_mirror.text(), it->note);
        m_mirror.setText(it->note);
        takeChange({change.position, change.removed, int(change.inserted.size())});
        return true;
    }
    return false;
}

void NoteDocument::takeChange(const NoteChange& change) {
    m_freedMemory.moved();
    emit noteChanged(change.position, change.removed, change.added);
    if (m_link)
        m_link->justUpdateContent(m_mirror.text(), change.position, change.removed, change.added);
}

void NoteDocument::onContentsChange(int position, int removed, int added) {
    QTextDocument* doc = document();
    if (m_settingText || !doc) {
        m_documentChanged = true;
        return;
    }
    // The editor also reports layout-only changes (a preedit string, the
    // whole document each time): no new revision, no new text.
    const int revision = doc->revision();
    if (removed == added && revision == m_revision)
        return;
    m_revision = revision;

    if (!m_replaced.empty() && takeReplacedText())
        return;
    // Reports count the document's last separator, which is not text.
    const int oldLength = m_mirror.documentLength();
    const int newLength = doc->characterCount() - 1;
    removed = std::min(position + removed, oldLength) - position;
    added = removed + newLength - oldLength;
    if (position < 0 || removed < 0 || added < 0 || position + added > newLength) {
        position = 0;
        removed = oldLength;
        added = newLength;
    }
    QTextCursor cursor(doc);
    cursor.setPosition(position);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    const QString inserted = cursor.selectedText();
    const NoteChange change = m_mirror.apply(position, removed, inserted);
    if (change.removed == 0 && change.added == 0)
        return;
    takeChange(change);
}

} // namespace tavrin
