// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <memory>
#include <optional>

namespace tavrin {

namespace store {
class StoreHost;
}

// Edits the phone has not confirmed, kept on disk so that neither a dropped
// link nor a crash loses them: one record per note (address and id) in the
// store of versions, written on the store's thread, removed once the phone
// has the text.
class NoteJournal {
public:
    struct Entry {
        QString address;
        QJsonValue noteId;
        QString base; // the text the phone last confirmed
        QString text; // the editor's text, not yet confirmed
        QDateTime savedAt;
    };

    // The store in `directory`; empty: the application's data location.
    explicit NoteJournal(const QString& directory = QString());

    QString directory() const;
    // Queued: the record reaches the disk on the store's thread, in a moment.
    bool save(const Entry& entry);
    // Sees every save and removal made before it.
    std::optional<Entry> find(const QString& address, const QJsonValue& noteId) const;
    void remove(const QString& address, const QJsonValue& noteId);

    // The key a note's records go under: its id with its JSON type (the number
    // 5 and the text "5" are two notes).
    static QString noteKey(const QJsonValue& noteId);

private:
    store::StoreHost& host() const;

    QString m_directory;
    // Made at first use: a journal never used opens no database.
    mutable std::shared_ptr<store::StoreHost> m_host;
};

} // namespace tavrin
