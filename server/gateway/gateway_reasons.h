// Refusal reasons of the statement gateway. They are fixed texts; the ones that
// name a table or column take the canonical name from the allow-list, never a
// word or value of the refused statement.
#pragma once

namespace gateway::reason {

inline constexpr char Empty[] = "empty statement";
inline constexpr char Stacked[] = "only one statement is allowed";
inline constexpr char Comment[] = "comments are not allowed";
inline constexpr char Kind[] = "only SELECT, INSERT and UPDATE are allowed";
inline constexpr char Union[] = "UNION is not allowed";
inline constexpr char Subquery[] = "subqueries are not allowed";
inline constexpr char FileOutput[] = "INTO OUTFILE and DUMPFILE are not allowed";
inline constexpr char Function[] = "function not allowed";
inline constexpr char Syntax[] = "syntax error";
inline constexpr char Unterminated[] = "unterminated string";
inline constexpr char NumberRange[] = "number out of range";
inline constexpr char TooDeep[] = "conditions nested too deeply";
inline constexpr char UnknownTable[] = "unknown table";
inline constexpr char NeedsWhere[] = "UPDATE needs a WHERE condition";
inline constexpr char MixedAggregate[] = "MAX cannot be mixed with plain columns";
inline constexpr char FindInSetColumn[] = "FIND_IN_SET orders by ID only";
inline constexpr char ForumLookupOnly[] = "only the member look-up is allowed on this endpoint";
inline constexpr char TooLong[] = "statement too long";
inline constexpr char NotUtf8[] = "statement is not valid UTF-8";
inline constexpr char TooManyItems[] = "too many items in a list";
inline constexpr char TooManyConditions[] = "too many conditions";
inline constexpr char PatternTooLong[] = "LIKE pattern too long";

// Reasons that name a table ("%1") and possibly a column ("%2").
inline constexpr char UnknownColumn[] = "unknown column in %1";
inline constexpr char WrongEndpoint[] = "table %1 is not served on this endpoint";
inline constexpr char NotInsertable[] = "%1.%2 is not insertable";
inline constexpr char NotUpdatable[] = "%1.%2 is not updatable";
inline constexpr char NotIncrementable[] = "%1.%2 cannot be incremented";
inline constexpr char AssignedTwice[] = "%1.%2 is assigned twice";
inline constexpr char ValueDoesNotFit[] = "value does not fit %1.%2";

} // namespace gateway::reason
