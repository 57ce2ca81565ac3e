// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/TextSearch.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QThreadPool>
#include <QTimer>
#include <QVector>
#include <atomic>
#include <memory>

class QTextDocument;

namespace tavrin {

class NoteDocument;

// Find and replace in the note. Searches run on the exact note in a thread
// of their own, never on the GUI thread: a newer search cancels an older one,
// and one that runs too long stops with what it found. The matches in view
// are highlighted with formats of the layout that change no text (set on the
// blocks in view only, whatever the note's length); the current one is
// chosen (matchChosen) for the editor to select.
class NoteFinder : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::NoteDocument* noteDocument READ noteDocument WRITE setNoteDocument NOTIFY
                   noteDocumentChanged)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY queryChanged)
    Q_PROPERTY(bool caseSensitive READ caseSensitive WRITE setCaseSensitive NOTIFY queryChanged)
    Q_PROPERTY(bool wholeWords READ wholeWords WRITE setWholeWords NOTIFY queryChanged)
    Q_PROPERTY(bool regularExpression READ regularExpression WRITE setRegularExpression NOTIFY
                   queryChanged)
    // While false (the bar closed) nothing is searched or highlighted.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    // -1 while the count is not known yet.
    Q_PROPERTY(int matchCount READ matchCount NOTIFY resultsChanged)
    // Index of the current match; -1 for none.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY resultsChanged)
    Q_PROPERTY(bool searching READ isSearching NOTIFY resultsChanged)
    // Why the pattern cannot be searched (Qt's text for a bad regular expression).
    Q_PROPERTY(QString errorText READ errorText NOTIFY resultsChanged)
    // What the last step did (wrapped around, stopped, replaced); empty for nothing.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageWarns READ messageWarns NOTIFY messageChanged)

public:
    // A search's time on its thread before it stops with what it found.
    static constexpr int kSearchBudgetMs = 2000;
    int searchBudgetMs() const { return m_budgetMs; }
    void setSearchBudgetMs(int budgetMs);

    explicit NoteFinder(QObject* parent = nullptr);
    ~NoteFinder() override;

    NoteDocument* noteDocument() const { return m_noteDocument; }
    void setNoteDocument(NoteDocument* document);
    QString pattern() const { return m_query.pattern; }
    void setPattern(const QString& pattern);
    bool caseSensitive() const { return m_query.caseSensitive; }
    void setCaseSensitive(bool on);
    bool wholeWords() const { return m_query.wholeWords; }
    void setWholeWords(bool on);
    bool regularExpression() const { return m_query.regularExpression; }
    void setRegularExpression(bool on);
    bool isActive() const { return m_active; }
    void setActive(bool active);

    int matchCount() const;
    int currentIndex() const { return m_current; }
    bool isSearching() const { return m_searching; }
    QString errorText() const { return m_error; }
    QString message() const { return m_message; }
    bool messageWarns() const { return m_messageWarns; }
    // The matches found, in note positions (the benchmarks and tests read them).
    const QVector<TextMatch>& matches() const { return m_matches; }
    bool hasAllMatches() const { return m_complete; }

    // Searches again from `documentPosition` (the editor's cursor): the first
    // match there or after, else the first of the note, becomes current.
    Q_INVOKABLE void searchFrom(int documentPosition);
    // The match after (before) the editor's selection [start, end); wraps around.
    Q_INVOKABLE void findNext(int selectionStart, int selectionEnd);
    Q_INVOKABLE void findPrevious(int selectionStart, int selectionEnd);
    // Replaces the current match when the editor's selection is it, then goes
    // to the next; otherwise only goes to the next.
    Q_INVOKABLE void replaceCurrent(const QString& replacement, int selectionStart,
                                    int selectionEnd);
    // Replaces every match as one change, once a thread has found them all.
    Q_INVOKABLE void replaceAll(const QString& replacement);
    // The part of the document in view, where matches are highlighted.
    Q_INVOKABLE void setVisibleRange(int firstPosition, int lastPosition);
    // The same from the view's top and bottom in the document's coordinates:
    // the blocks found by their laid-out places, in steps of log(blocks)
    // (the editor's positionAt walks the document from its start).
    Q_INVOKABLE void setVisibleArea(qreal top, qreal bottom);

    // Note positions of the matches that meet document positions [start, end).
    QVector<TextMatch> matchesInDocumentRange(int start, int end) const;

signals:
    void noteDocumentChanged();
    void queryChanged();
    void activeChanged();
    void resultsChanged();
    void messageChanged();
    // The editor should select [start, end) (document positions) and show it.
    void matchChosen(int start, int end);

private:
    struct Job;
    enum class Step { None, Next, Previous };

    void restart(bool choose);
    void cancelJob();
    void onFirstMatch(quint64 generation, TextMatch match, bool found);
    void onAllMatches(quint64 generation, QVector<TextMatch> matches, int outcome);
    void onNoteChanged(int position, int removed, int added);
    void step(Step step, int selectionStart, int selectionEnd);
    void choose(int index, bool wrapped);
    void setMessage(const QString& message, bool warns);
    void setResultsChanged();
    void refreshHighlights();
    // Sets the block's highlights; true when they changed.
    bool highlight(QTextBlock block);
    void clearHighlights();
    QTextDocument* document() const;

    QPointer<NoteDocument> m_noteDocument;
    SearchQuery m_query;
    bool m_active = false;
    QVector<TextMatch> m_matches;
    bool m_complete = false;
    bool m_searching = false;
    int m_current = -1;
    QString m_error;
    QString m_message;
    bool m_messageWarns = false;

    // The search under way: its number, its cancel flag, and whether its
    // first match becomes current.
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    int m_searchFrom = 0;
    bool m_choose = false;
    Step m_pendingStep = Step::None;
    int m_pendingStart = 0;
    int m_pendingEnd = 0;
    int m_budgetMs = kSearchBudgetMs;
    QThreadPool m_pool;
    // Edits to the note search again once typing pauses.
    QTimer m_researchAfterEdit;
    // A search that has not answered within its budget is given up.
    QTimer m_watchdog;

    // Highlights are set on the blocks in view only; each block keeps the
    // generation it was last brought up to (0: never highlighted).
    QTextCharFormat m_matchFormat;
    quint64 m_highlightGeneration = 0;
    QTimer m_rehighlight;
    int m_visibleFirst = 0;
    int m_visibleLast = 0;
};

} // namespace tavrin
