// Extended reads (operations 36 to 39): many records in one call, filtered
// and cut to selected fields.
//
// The request ("UC" from the current record, "EG" from the one after it),
// the evaluation of its terms against each record and the answer's layout
// are shared with the server stand-in and belong to the value library's
// request parser, evaluator and answer writer. Until they exist the engine
// answers 1. When they do, this function
//   1. parses the request at the start of the data buffer (the data length
//      is the room for the answer);
//   2. walks the records from the cursor's place, in key order on the
//      cursor's key path (36 forward, 37 backward) or in physical order
//      (38, 39), inside one read scope (readScope), starting at the current
//      record for "UC" and after it for "EG";
//   3. lets the evaluator judge each record, counting rejects, and appends
//      each match (its position as the bookmark field, then the selected
//      fields) through the answer writer until the answer holds the
//      requested rows (status 0), the reject count is reached (60) or the
//      file ends (9);
//   4. leaves the cursor on the last record it looked at, so that "EG"
//      continues behind it.

#include "operations.h"

namespace zelk
{
namespace db
{
namespace localEngine
{

short opExtendedRead(callArgs&, openFile&) { return ST_INVALID_OPERATION; }

} // namespace localEngine
} // namespace db
} // namespace zelk
