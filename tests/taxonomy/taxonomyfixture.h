// What the tree window tests share: a real record server with two
// departments, types and records put on it, the tree rows loaded as a sign-in
// loads them, and a way to make the server refuse chosen writes.
//
//   TaxonomyFixture fx;                          // in initTestCase
//   int a = fx.AddType(1, 0, "骨折");            // a root type of department 1
//   int b = fx.AddType(1, a, "股骨");            // its child
//   fx.LoadTreeRowsOf(1, 0);                     // the rows a normal account gets
//   fx.Refuse("no_x", "UPDATE OF typename ON bone", "NEW.typename = 'x'");
#pragma once

#include "support/serverlauncher.h"
#include "support/tempprogramfolder.h"

#include <QString>
#include <QVector>

#include <memory>

class TaxonomyFixture
{
public:
    // Departments 1 "骨科" and 2 "外科"; accounts 101 (normal) and 301
    // (administrator) of department 1. The client is pointed at the server
    // and at a temporary program folder; the department list is filled.
    TaxonomyFixture();
    ~TaxonomyFixture();

    bool IsRunning() const { return m_server->isRunning(); }
    QString ErrorString() const { return m_server->errorString(); }
    ServerLauncher &Server() { return *m_server; }

    // Runs one statement on the archive; the reply text.
    QString Statement(const QString &sql) const;
    // The ID of the row an INSERT made, or -1.
    int Insert(const QString &sql) const;
    // A type of the department under parentId (0: a root); its ID.
    int AddType(int department, int parentId, const QString &name) const;
    // A tree of roots x children x grandchildren types, named after the
    // hostile texts a type name may hold (no backslash, "/" or "*"), each made
    // unique by its number. Returns the IDs in creation order (each root,
    // then its children, each followed by its grandchildren); empty when an
    // insert failed.
    QVector<int> AddTree(int department, int roots, int children, int grandchildren) const;
    // The hostile name AddTree gives its n-th type.
    static QString TreeTypeName(int n);
    // One column of a row found by ID, as text.
    QString Column(const QString &table, const QString &column, int id) const;

    // Loads the department's tree rows with the sign-in's query: deleted
    // types too for power 2, live types only otherwise. The rows count as
    // loaded also when the department has no types.
    void LoadTreeRowsOf(int department, int power) const;

    // Makes the archive database abort the statements of 'event' (for
    // example "UPDATE OF typename ON bone") for which 'when' holds, so that
    // the server answers them with its refusal word. SQLite back end only.
    bool Refuse(const QString &name, const QString &event, const QString &when) const;
    bool StopRefusing(const QString &name) const;

private:
    bool RunOnDatabase(const QString &sql) const;

    std::unique_ptr<ServerLauncher> m_server;
    std::unique_ptr<TempProgramFolder> m_folder;
};
