#pragma once
// The cases of the record-set self-check program that run after the
// check database's field and comparison cases: a snapshot with its
// binary-log position, table lists and create statements, field-name
// aliases, binary string conversion, reads by key lists, update conflicts
// and record-set joins. They read and change what fieldstore left in
// test_v3; each is the body of one registered case.

namespace qmcheckquery
{

// Suite snapshot: a snapshot with its binary-log position, then the view
// idlessthan5 that tablelist and createInfo expect.
void testSnapshotBinlog();

// Suite tablelist.
void testTableList();
void testCreateInfo();

// Suite tableAlias: each part catches the library exception itself.
void testTableAlias();
void testBlobNull();

// Suite binaryFieldConvert: no server.
void testBinaryFieldConvert();

// Suite table_in.
void testTableInInvalid();

// Suite table_utcc: the five update-conflict routines in their order.
void testUpdateConflicts();

// Suite recordset.
void testRecordsetJoin();

} // namespace qmcheckquery
