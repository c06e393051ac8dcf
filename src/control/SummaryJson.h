#pragma once

#include <string>
#include <string_view>

#include "solver/SearchOutcome.h"

// The closing summary of a search for programs: one JSON object on one line,
//   {"outcome": "epoch limit", "message": "", "epochs": 100, "evaluations": 131,
//    "kernel_calls": 131, "cache_hits": 0, "ahead": 0, "ahead_used": 0,
//    "best": {"epoch": 97, "cost": 0.0023, "point": [0.95, 0.91]}}
// "outcome" is one of the outcome words (OutcomeText); "message" the error or the reason the
// search stopped by itself, empty otherwise. Numbers are written exactly as in the result file
// (up to 15 significant digits, '.' as the decimal point); a cost or coordinate that is infinite
// or not a number is written as the string the result file holds, "INF", "-INF" or "NAN". "best"
// is null when the search wrote no result line; a run of several starts names in it the start
// ("start": 1-based) whose line it is.
std::string SummaryJson(const TSearchOutcome& outcome);

// Replaces the file with SummaryJson and a line break as a whole: a reader never sees half of
// it. Raises EInOutError naming the file.
void WriteSummaryJson(const std::string& fileName, const TSearchOutcome& outcome);

// A JSON string literal, quotes included. Bytes that are not UTF-8 are taken as Latin-1.
std::string JsonString(std::string_view text);
