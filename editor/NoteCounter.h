// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/TextCounts.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <vector>

class QTextDocument;

namespace tavrin {

class NoteDocument;

// The note's characters, words and paragraphs, kept per paragraph (block of
// the editor's document): a change recounts only the paragraphs it touched,
// so a keystroke costs the same in a short note and a long one. The figures
// the scene shows follow at most every kShowIntervalMs: while typing goes
// on, the status line is not laid out again at every key.
class NoteCounter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::NoteDocument* noteDocument READ noteDocument WRITE setNoteDocument NOTIFY
                   noteDocumentChanged)
    Q_PROPERTY(int characters READ characters NOTIFY countsChanged)
    Q_PROPERTY(int words READ words NOTIFY countsChanged)
    Q_PROPERTY(int paragraphs READ paragraphs NOTIFY countsChanged)

public:
    static constexpr int kShowIntervalMs = 250;

    explicit NoteCounter(QObject* parent = nullptr);

    NoteDocument* noteDocument() const { return m_noteDocument; }
    void setNoteDocument(NoteDocument* document);

    // Always up to date.
    const TextCounts& counts() const { return m_total; }
    // What the scene shows: the counts as they were at the last countsChanged.
    int characters() const { return m_shown.characters; }
    int words() const { return m_shown.words; }
    int paragraphs() const { return m_shown.paragraphs; }

    // The counts of document positions [start, end): whole paragraphs from
    // what is kept, the ends counted.
    TextCounts countsOf(int start, int end) const;
    // The same for the scene: {characters, words, paragraphs}.
    Q_INVOKABLE QVariantMap selectionCounts(int start, int end) const;

signals:
    void noteDocumentChanged();
    void countsChanged();

private:
    void attach();
    void recountAll();
    void onContentsChange(int position, int removed, int added);
    void show();
    QTextDocument* document() const;

    QPointer<NoteDocument> m_noteDocument;
    QPointer<QTextDocument> m_document;
    std::vector<TextCounts> m_blocks;
    TextCounts m_total;
    TextCounts m_shown;
    QTimer m_showLater;
    int m_revision = -1;
};

} // namespace tavrin
