// The lenient JSON reader for server replies.
//
// ParseJson reads one object or array in a single forward pass. It accepts
// single-quoted strings, bare keys, comments and parentheses between tokens
// and optional commas, and never fails: on malformed input it returns what it
// has read so far and adds a line to the JSON last-error text.
#pragma once

#include "codec/jsonvalue.h"

// The top-level object or array of text, or the Nothing value when the text
// does not begin (after separators) with "{" or "[".
JsonValue ParseJson(const QString &text);

// Diagnosis of the last ParseJson call: one line per fault, each ending in
// "\r\n", or exactly "Invalid JSON" when the text was not JSON at all.
QString JsonLastError();
