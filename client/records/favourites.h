// The favourites text of an account: record IDs in decimal joined by ","
// with no spaces, oldest first, empty for none (column doctor.favorite). The
// main window keeps the text in memory, changes it with these operations and
// writes the whole text back after every change.
#pragma once

#include <QList>
#include <QString>

enum class FavouriteAddResult {
    Added,        // the text now ends with the ID
    AlreadyThere, // an element has the ID as its numeric value; text unchanged
    Ignored,      // ID <= 0; text unchanged
};

// Appends the ID ("12" for empty favourites, ",12" otherwise).
FavouriteAddResult AddFavouriteId(QString &text, int id);

// Removes the ID: a single element equal to it leaves the empty text; with
// several elements every ",ID," is cut out. Returns false when there is
// nothing to write (empty text or ID <= 0); true otherwise, also when the ID
// was not in the text.
bool RemoveFavouriteId(QString &text, int id);

// The elements that are decimal integers, in stored order. The text comes
// from the server, so only these numbers ever reach a statement.
QList<int> FavouriteIds(const QString &text);

// The favourites list query (without token): the visibility query, then
// " AND ID IN(...) order by FIND_IN_SET(ID,'...')", both lists written from
// FavouriteIds. Empty when the text holds no ID.
QString FavouritesListQuery(const QString &visibilityQuery, const QString &text);

// "UPDATE doctor SET favorite='<text>' WHERE number=<account>", the text
// escaped as any quoted value.
QString FavouritesUpdateStatement(const QString &text, int accountNumber);
