// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/FreedMemory.h"
#include "link/PhoneLink.h"
#include "tools/NoteText.h"
#include "tools/TextSearch.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <deque>

class QTextDocument;

namespace tavrin {

// The note as the editor holds it: bound to a TextEdit's textDocument, it
// keeps the exact note text (line breaks, NBSP and all, as the phone sent it)
// in step with every change of the document, at the cost of the change, and
// hands each change to the link (recorded, then pushed) as it happens.
// Texts from outside (a load, the history, the reformatting tools) come in
// through setText(): the note takes them exactly, the editor their shown form.
class NoteDocument : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE setTextDocument NOTIFY
                   textDocumentChanged)
    Q_PROPERTY(tavrin::PhoneLink* link READ link WRITE setLink NOTIFY linkChanged)
    // Read when needed (the reformatting tools); no binding follows it.
    Q_PROPERTY(QString text READ text STORED false)

public:
    explicit NoteDocument(QObject* parent = nullptr);

    QQuickTextDocument* textDocument() const { return m_quickDocument; }
    void setTextDocument(QQuickTextDocument* document);
    PhoneLink* link() const { return m_link; }
    void setLink(PhoneLink* link);

    const QString& text() const { return m_mirror.text(); }
    Q_INVOKABLE void setText(const QString& text);

    // Editor (document) positions and note positions, which differ after a CR LF.
    Q_INVOKABLE int notePosition(int documentPosition) const;
    Q_INVOKABLE int documentPosition(int notePosition) const;

    // The document the editor shows; null while none is bound.
    QTextDocument* document() const;

    // Replaces pieces of the note (note positions, sorted, not overlapping) as
    // one change: one step of the editor's undo, one entry of the history,
    // one push. The note outside the pieces stays exact (CR LF and all).
    // Returns false, changing nothing, when there is no document or nothing to do.
    bool replace(const QVector<TextReplacement>& edits);

signals:
    void textDocumentChanged();
    void linkChanged();
    // The note changed (in note positions): an edit, a replacement, a new text.
    void noteChanged(int position, int removed, int added);

private:
    void onContentsChange(int position, int removed, int added);
    void takeChange(const NoteChange& change);
    // The editor's undo or redo of a replacement brought back one of the
    // exact texts around it: the note takes that text, CR LFs and all.
    bool takeReplacedText();

    QPointer<QQuickTextDocument> m_quickDocument;
    QPointer<PhoneLink> m_link;
    NoteMirror m_mirror;
    FreedMemory m_freedMemory;
    // setText() is changing the document: those reports are not edits.
    bool m_settingText = false;
    bool m_documentChanged = false;
    int m_revision = -1;
    // The exact notes before and after the last replacements, newest last.
    struct Replaced {
        QString note;
        QString shown; // as the document's raw text holds it
    };
    std::deque<Replaced> m_replaced;
};

} // namespace tavrin
