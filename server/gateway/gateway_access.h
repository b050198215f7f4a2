// The account rules of session mode, applied to a parsed and validated
// statement before it is written for the back end: reads get the
// conditions that keep them to what the account may see, writes are
// checked against what the account may change (docs/sessions.md).
#pragma once

#include <optional>

#include "gateway/gateway.h"
#include "gateway/gateway_parser.h"
#include "gateway/gateway_schema.h"

namespace gateway {

// Records an aggregate over info or saveimg may take in: the audit trail
// lists each of them.
inline constexpr int MaxAggregateRecords = 1000;

struct AccessPlan
{
    // Non-empty: the statement is refused, for this reason (no values in it).
    QString refusal;
    // A SELECT of (ID, record ID, allowed) to run before the write, or
    // before an aggregate read; see AccessCheck.
    std::optional<Statement> check;
    const TableRule *checkTable = nullptr;
    bool auditColumns = false;
    // A read of one aggregate value: 'check' lists the rows it takes in.
    bool aggregate = false;
    qint64 insertRecord = 0;
};

// Changes 'statement' (conditions added, values filled in) and says what
// else the server must do. 'table' is the validated statement's table.
AccessPlan ApplyAccessRules(Statement &statement, const TableRule &table, const AccessAccount &account);

// INSERT into saveimg: the record the image belongs to (its personID), for
// the audit trail; 0 otherwise.
qint64 ImageRecordOf(const Statement &statement, const TableRule &table);

// A write to doctor that assigns pw: the index of its value among the
// translated statement's binds (one per assignment, in order, before any
// of the condition's); -1 otherwise.
int PasswordBindOf(const Statement &statement, const TableRule &table);

// The record-visibility condition of the account's edition over the columns
// of info, as SQL with '?' placeholders, and its values.
QString VisibleRecordsSql(const AccessAccount &account, QVariantList *binds);

} // namespace gateway
