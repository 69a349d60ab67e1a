// How the client library treats null values, in three parts:
//
// - the sample rows of nullkey, nullvalue, groups, users and scores, which
//   the later cases of the program read as well;
// - the null-key and null-value steps of the fieldstore case: reads by key
//   lists and from null key values, conditions on the server and matching
//   on the client, joins by nullable keys, sorting and grouping of nulls
//   and the group functions over a nullable score;
// - the case null_comp: the null rule of a comparison, without a server.
//
// The expectations hold in the library's default null mode, in which a
// nullable field keeps its null bit; they are the same on every server.
// A read that yields fewer rows than a check expects ends the case with
// the record set's "Invalid row index of recordset.".

#include "nullCompCases.h"

#include "caseSupport.h"
#include "queryCases.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/db/protocol/vrel/client/sortFields.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <boost/test/unit_test.hpp>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Names the step in the messages of its failed checks and, should the step
// end by an exception, in the framework's last checkpoint.
#define QMCHECK_STEP(label)                                                                         \
    BOOST_TEST_CHECKPOINT(label);                                                                   \
    BOOST_TEST_INFO_SCOPE(label)

namespace qmcheckquery
{

namespace
{

namespace cl = zelk::db::protocol::vrel::client;

const _TCHAR* const NO_TEXT = nullptr;
const char* const NO_NARROW = nullptr;

// In the tables of expected values: a null field, and the invalid row that
// a read by a key list gives for a value without a record.
const int NUL = -1000000;
const int INVALID = -1;

struct releaseRecordset
{
    void operator()(recordset* rs) const
    {
        if (rs) rs->release();
    }
};
typedef std::unique_ptr<recordset, releaseRecordset> heldRecordset;

// An integer field, or null for NUL.
void setIntOrNull(const table_ptr& tb, short n, int v)
{
    if (v == NUL)
        tb->setFV(n, NO_TEXT);
    else
        tb->setFV(n, v);
}

// Row n (from 1) goes in; the server numbers it n.
void insertChecked(const table_ptr& tb, int n)
{
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "row " << n << " insert stat = " << tb->stat());
}

// What a field holds, for a failed check.
std::string shownValue(const field& f)
{
    if (f.isNull()) return "null";
    std::ostringstream s;
    s << f.i64();
    return s.str();
}

// The field of row i against a value, or null for NUL.
void checkValue(recordset& rs, unsigned int i, const _TCHAR* name, int v)
{
    const field f = rs[i][name];
    if (v == NUL)
        BOOST_CHECK_MESSAGE(f.isNull(), "row " << i << " null = " << shownValue(f));
    else
        BOOST_CHECK_MESSAGE(f == v, "row " << i << " value = " << shownValue(f));
}

void checkNull(recordset& rs, unsigned int i, const _TCHAR* name, bool isNull)
{
    const field f = rs[i][name];
    BOOST_CHECK_MESSAGE(f.isNull() == isNull, "row " << i << " value = " << shownValue(f));
}

void checkSize(recordset& rs, size_t n)
{
    BOOST_CHECK_MESSAGE(rs.size() == n, "size = " << rs.size());
}

// Rows without a record: those of a key list for a value without one, and
// those of an outer join without a partner.
void checkInvalid(recordset& rs, std::initializer_list<unsigned int> rows)
{
    for (unsigned int i : rows)
        BOOST_CHECK_MESSAGE(rs[i].isInvalidRecord(), "row " << i << " invalid = " << rs[i].isInvalidRecord());
}

// The size, then row by row the field "id" of each row, or the row invalid.
void checkIds(recordset& rs, const std::vector<int>& ids)
{
    checkSize(rs, ids.size());
    for (unsigned int i = 0; i < ids.size(); ++i)
    {
        if (ids[i] == INVALID)
            checkInvalid(rs, {i});
        else
            checkValue(rs, i, _T("id"), ids[i]);
    }
}

// The size, then row by row one field each.
void checkColumn(recordset& rs, const _TCHAR* name, const std::vector<int>& values)
{
    checkSize(rs, values.size());
    for (unsigned int i = 0; i < values.size(); ++i)
        checkValue(rs, i, name, values[i]);
}

} // namespace

/* ----- sample rows ---------------------------------------------------------- */

void insertNullTestRows(table_ptr tb)
{
    BOOST_TEST_INFO_SCOPE("sample rows of nullkey or nullvalue");
    struct row
    {
        int id2;
        int id3;
        const _TCHAR* name;
    };
    static const row rows[] = {{1, 1, _T("test")}, {NUL, 2, _T("test2")}, {3, NUL, _T("")},
                               {4, NUL, _T("test4")}, {4, 5, NO_TEXT}, {NUL, NUL, NO_TEXT}};
    int n = 0;
    for (const row& r : rows)
    {
        tb->clearBuffer(defaultNull);
        setIntOrNull(tb, 1, r.id2);
        setIntOrNull(tb, 2, r.id3);
        tb->setFV((short)3, r.name);
        insertChecked(tb, ++n);
    }
}

void insertGroupRows(table_ptr tb)
{
    BOOST_TEST_INFO_SCOPE("sample rows of groups");
    struct row
    {
        int id;
        const _TCHAR* name;
    };
    static const row rows[] = {{1, _T("Administrators")}, {2, _T("Users")}, {3, _T("Guests")},
                               {NUL, _T("Unknowns")}};
    int n = 0;
    for (const row& r : rows)
    {
        tb->clearBuffer(defaultNull);
        setIntOrNull(tb, 1, r.id);
        tb->setFV((short)2, r.name);
        insertChecked(tb, ++n);
    }
}

void insertUserRows(table_ptr tb)
{
    BOOST_TEST_INFO_SCOPE("sample rows of users");
    struct row
    {
        int group;
        int cls;
        const _TCHAR* name;
    };
    static const row rows[] = {{1, 3, _T("John")},      {2, NUL, _T("Alice")}, {NUL, 3, _T("Pochi")},
                               {2, 1, _T("Bob")},       {NUL, 2, _T("Tama")},  {4, 3, _T("Microsoft")},
                               {2, NUL, _T("Susie")},   {3, 1, _T("Taro")},    {4, 3, _T("Google")},
                               {1, 1, _T("Lee")},       {3, NUL, _T("Hanako")}};
    int n = 0;
    for (const row& r : rows)
    {
        tb->clearBuffer(defaultNull);
        setIntOrNull(tb, 1, r.group);
        setIntOrNull(tb, 2, r.cls);
        tb->setFV((short)3, r.name);
        insertChecked(tb, ++n);
    }
}

void insertScoreRows(table_ptr tb)
{
    BOOST_TEST_INFO_SCOPE("sample rows of scores");
    struct row
    {
        int subject;
        int score;
    };
    static const row rows[] = {{1, 80}, {1, 70}, {1, 50}, {1, NUL}, {2, 90}, {2, 85}, {3, 80},
                               {3, 70}, {3, 50}, {3, 0},  {1, 60},  {2, 87}, {3, 90}};
    int n = 0;
    for (const row& r : rows)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)1, r.subject);
        setIntOrNull(tb, 2, r.score);
        insertChecked(tb, ++n);
    }
}

/* ----- null keys ------------------------------------------------------------ */

void testNullKey(database* db)
{
    {
        table_ptr tb = openTablePtr(db, NULLKEY, (short)0);
        insertNullTestRows(tb);
    }

    activeTable at(db, _T("nullkey"), 0);
    at.index(1);
    query q;
    recordset rs;
    {
        // Through the key with the null-key flag: one row per value, an
        // invalid one for the value without a record.
        QMCHECK_STEP("nullkey: key list 1, 2, 3 on id2");
        q.in(1, 2, 3);
        at.read(rs, q);
        checkIds(rs, {1, INVALID, 3});
    }
    {
        QMCHECK_STEP("nullkey: from id2 0 on (the null keys lie before it)");
        q.reset();
        at.keyValue(0).read(rs, q);
        checkSize(rs, 4);
    }
    {
        QMCHECK_STEP("nullkey: from (null, null) on key 2");
        at.index(2).keyValue(NO_TEXT).read(rs, q);
        checkSize(rs, 6);
    }
    {
        QMCHECK_STEP("nullkey: sorted by id2 ascending");
        rs.orderBy(_T("id2"));
        checkNull(rs, 0, _T("id2"), true);
        checkNull(rs, 1, _T("id2"), true);
        checkNull(rs, 2, _T("id2"), false);
    }
    sortFields descending;
    {
        QMCHECK_STEP("nullkey: sorted by id2 descending");
        descending.add(_T("id2"), false);
        rs.orderBy(descending);
        checkNull(rs, 5, _T("id2"), true);
        checkNull(rs, 4, _T("id2"), true);
        checkNull(rs, 3, _T("id2"), false);
    }

    // Matching on the client: the null tests, and comparisons that a null
    // value never meets. Each match works on a fresh copy of the six rows.
    recordsetQuery rq;
    heldRecordset rs2(rs.clone());
    auto freshCopy = [&] {
        heldRecordset copy(rs.clone());
        *rs2 = *copy;
    };
    {
        QMCHECK_STEP("nullkey: match id2 is not null");
        rq.whenIsNotNull(_T("id2"));
        rs2->matchBy(rq);
        checkSize(*rs2, 4);
    }
    {
        QMCHECK_STEP("nullkey: match id2 is null");
        freshCopy();
        rq.whenIsNull(_T("id2"));
        rs2->matchBy(rq);
        checkSize(*rs2, 2);
    }
    {
        QMCHECK_STEP("nullkey: match id2 = 4");
        freshCopy();
        rq.when(_T("id2"), _T("="), 4);
        rs2->matchBy(rq);
        checkSize(*rs2, 2);
    }
    {
        QMCHECK_STEP("nullkey: match id2 < 3");
        freshCopy();
        rq.when(_T("id2"), _T("<"), 3);
        rs2->matchBy(rq);
        checkSize(*rs2, 1);
    }
    rs2.reset();
    {
        QMCHECK_STEP("nullkey: from (0, null) on key 2 (a null first segment lies before it)");
        at.index(2).keyValue(0).read(rs, q);
        checkSize(rs, 4);
    }
    {
        QMCHECK_STEP("nullkey: key list 4 for the first segment of key 2");
        q.reset();
        q.segmentsForInValue(1);
        q.in(4);
        at.read(rs, q);
        checkIds(rs, {4, 5});
    }
}

/* ----- null values ------------------------------------------------------------ */

namespace
{

// The objects that the four sections of testNullValue share.
struct nullValueObjects
{
    activeTable nullvalue;
    activeTable groups;
    activeTable users;
    activeTable scores;
    query q;
    recordsetQuery rq;
    groupQuery gq;
    recordset rs;
    fieldNames targets;
    cl::count rowCount;
    cl::count validRow;
    cl::sum total;
    cl::avg average;
    cl::min smallest;
    cl::max largest;

    explicit nullValueObjects(database* db)
        : nullvalue(db, _T("nullvalue"), 0), groups(db, _T("groups"), 0), users(db, _T("users"), 0),
          scores(db, _T("scores"), 0), targets(fieldNames().keyField(_T("score"))), rowCount(_T("row_count")),
          validRow(targets, _T("valid_row")), total(targets, _T("sum")), average(targets, _T("avg")),
          smallest(targets, _T("min")), largest(targets, _T("max"))
    {
        nullvalue.index(1);
        groups.alias(_T("id"), _T("group_id"));
        groups.alias(_T("name"), _T("group_name"));
        groups.index(1);
        users.index(0);
        scores.index(0);
    }
};

// A condition of section 1, given to a query and to a match query alike.
struct condition
{
    enum kind
    {
        compareInt,
        compareText,
        isNull,
        isNotNull,
        keyList
    };
    kind how;
    const _TCHAR* name;
    const _TCHAR* op;
    int value;
    const _TCHAR* text;

    void setOn(query& q) const
    {
        switch (how)
        {
        case compareInt: q.where(name, op, value); break;
        case compareText: q.where(name, op, text); break;
        case isNull: q.whereIsNull(name); break;
        case isNotNull: q.whereIsNotNull(name); break;
        case keyList: q.in(1, 2, 3); break;
        }
    }
    void setOnMatch(recordsetQuery& rq) const
    {
        switch (how)
        {
        case compareInt: rq.when(name, op, value); break;
        case compareText: rq.when(name, op, text); break;
        case isNull: rq.whenIsNull(name); break;
        case isNotNull: rq.whenIsNotNull(name); break;
        case keyList: break; // a key list reads; it matches nothing
        }
    }
};

struct conditionStep
{
    const char* label;
    condition cond;
    std::vector<int> forward;
    std::vector<int> backward;
    std::vector<int> matched;
    // The forward read starts at the key value 0 instead of null.
    bool forwardFromZero;
};

const std::vector<int> NOT_NULL_ID2 = {1, 3, 4, 5};
const std::vector<int> NOT_NULL_ID2_BACK = {5, 4, 3, 1};

// No comparison with a value is met by a null field; an empty text is a
// value; the null keys come first in index order.
const conditionStep CONDITION_STEPS[] = {
    {"id2 = 0", {condition::compareInt, _T("id2"), _T("="), 0, nullptr}, {}, {}, {}, false},
    {"id2 <> 0", {condition::compareInt, _T("id2"), _T("<>"), 0, nullptr},
     NOT_NULL_ID2, NOT_NULL_ID2_BACK, NOT_NULL_ID2, false},
    {"id2 >= 0", {condition::compareInt, _T("id2"), _T(">="), 0, nullptr},
     NOT_NULL_ID2, NOT_NULL_ID2_BACK, NOT_NULL_ID2, false},
    {"id2 <= 5", {condition::compareInt, _T("id2"), _T("<="), 5, nullptr},
     NOT_NULL_ID2, NOT_NULL_ID2_BACK, NOT_NULL_ID2, true},
    {"name = test*", {condition::compareText, _T("name"), _T("="), 0, _T("test*")},
     {2, 1, 4}, {4, 1, 2}, {2, 1, 4}, false},
    {"name <> test*", {condition::compareText, _T("name"), _T("<>"), 0, _T("test*")},
     {3}, {3}, {3}, false},
    {"id2 is null", {condition::isNull, _T("id2"), nullptr, 0, nullptr}, {2, 6}, {6, 2}, {2, 6}, false},
    {"id2 is not null", {condition::isNotNull, _T("id2"), nullptr, 0, nullptr},
     NOT_NULL_ID2, NOT_NULL_ID2_BACK, NOT_NULL_ID2, false},
    {"key list 1, 2, 3", {condition::keyList, nullptr, nullptr, 0, nullptr},
     {1, INVALID, 3}, {1, INVALID, 3}, {}, false},
};

// Section 1: each condition read forward from the first key, backward from
// 100, and matched on the client over all six rows.
void checkConditions(nullValueObjects& o)
{
    for (const conditionStep& s : CONDITION_STEPS)
    {
        {
            QMCHECK_STEP("nullvalue: forward read, " << s.label);
            o.rs.clear();
            o.q.reset();
            s.cond.setOn(o.q);
            o.q.reject(0);
            if (s.forwardFromZero)
                o.nullvalue.keyValue(0);
            else
                o.nullvalue.keyValue(NO_NARROW);
            o.nullvalue.read(o.rs, o.q);
            checkIds(o.rs, s.forward);
        }
        {
            QMCHECK_STEP("nullvalue: backward read, " << s.label);
            o.rs.clear();
            o.q.reset();
            s.cond.setOn(o.q);
            o.q.reject(0);
            o.q.direction(nstable::findBackward);
            o.nullvalue.keyValue(100);
            o.nullvalue.read(o.rs, o.q);
            checkIds(o.rs, s.backward);
        }
        if (s.cond.how == condition::keyList) continue;
        {
            QMCHECK_STEP("nullvalue: match, " << s.label);
            o.rs.clear();
            o.q.reset();
            o.q.all();
            o.nullvalue.keyValue(NO_NARROW);
            o.nullvalue.read(o.rs, o.q);
            o.rq.reset();
            s.cond.setOnMatch(o.rq);
            o.rs.matchBy(o.rq);
            checkIds(o.rs, s.matched);
        }
    }
}

// All six nullvalue rows along its current index.
void readAllNullValues(nullValueObjects& o)
{
    o.rs.clear();
    o.q.reset();
    o.q.all();
    o.nullvalue.keyValue(NO_NARROW);
    o.nullvalue.read(o.rs, o.q);
}

void checkGroupName(recordset& rs, unsigned int i, const _TCHAR* name)
{
    BOOST_CHECK_MESSAGE(rs[i][_T("group_name")] == name, "row " << i << " group_name = "
                                                                << shown(rs[i][_T("group_name")].c_str()));
}

// Section 2: joins of the nullvalue rows with groups by nullable keys. A
// null in a join key never finds a partner, not even a group whose key is
// null.
void checkJoins(nullValueObjects& o)
{
    {
        QMCHECK_STEP("nullvalue join groups on id2");
        readAllNullValues(o);
        o.groups.join(o.rs, o.q, _T("id2"));
        checkSize(o.rs, 2);
        checkValue(o.rs, 0, _T("id2"), 1);
        checkGroupName(o.rs, 0, _T("Administrators"));
        checkValue(o.rs, 1, _T("id2"), 3);
        checkGroupName(o.rs, 1, _T("Guests"));
    }
    {
        QMCHECK_STEP("nullvalue join groups on id2, id3");
        o.nullvalue.index(2);
        o.groups.index(2);
        readAllNullValues(o);
        o.groups.join(o.rs, o.q, _T("id2"), _T("id3"));
        o.nullvalue.index(1);
        o.groups.index(1);
        checkSize(o.rs, 1);
        checkValue(o.rs, 0, _T("id2"), 1);
        checkGroupName(o.rs, 0, _T("Administrators"));
    }
    {
        QMCHECK_STEP("nullvalue outer join groups on id2");
        readAllNullValues(o);
        o.groups.outerJoin(o.rs, o.q, _T("id2"));
        checkSize(o.rs, 6);
        checkInvalid(o.rs, {0, 1});
        checkValue(o.rs, 2, _T("id2"), 1);
        checkGroupName(o.rs, 2, _T("Administrators"));
        checkValue(o.rs, 3, _T("id2"), 3);
        checkGroupName(o.rs, 3, _T("Guests"));
        checkInvalid(o.rs, {4, 5});
    }
    {
        QMCHECK_STEP("nullvalue outer join groups on id2, id3");
        o.nullvalue.index(2);
        o.groups.index(2);
        o.rs.clear();
        o.q.reset();
        o.q.all();
        o.nullvalue.keyValue(NO_NARROW, NO_NARROW);
        o.nullvalue.read(o.rs, o.q);
        o.groups.outerJoin(o.rs, o.q, _T("id2"), _T("id3"));
        o.nullvalue.index(1);
        o.groups.index(1);
        checkSize(o.rs, 6);
        checkInvalid(o.rs, {0, 1});
        checkValue(o.rs, 2, _T("id2"), 1);
        checkGroupName(o.rs, 2, _T("Administrators"));
        checkInvalid(o.rs, {3, 4, 5});
    }
}

// The field id2 of the nullvalue rows along index 1.
void readId2(nullValueObjects& o)
{
    o.rs.clear();
    o.q.reset();
    o.q.select(_T("id2"));
    o.nullvalue.keyValue(NO_NARROW);
    o.nullvalue.read(o.rs, o.q);
}

// All users rows (the null text on the non-nullable id is 0), grouped by
// the key fields, with the row counter when asked.
void groupUsers(nullValueObjects& o, bool byClass, bool withCount)
{
    o.rs.clear();
    o.q.reset();
    o.q.all();
    o.users.keyValue(NO_NARROW);
    o.users.read(o.rs, o.q);
    o.gq.reset();
    if (byClass)
        o.gq.keyField(_T("group"), _T("class"));
    else
        o.gq.keyField(_T("group"));
    if (withCount) o.gq.addFunction(&o.rowCount);
    o.rs.groupBy(o.gq);
}

struct groupRow
{
    int group;
    int cls;
    int rows;
};

// The groups of users by group, and by (group, class): in key order, null
// first in each field.
const groupRow GROUP_ROWS[] = {{NUL, 0, 2}, {1, 0, 2}, {2, 0, 3}, {3, 0, 2}, {4, 0, 2}};
const groupRow GROUP_CLASS_ROWS[] = {{NUL, 2, 1}, {NUL, 3, 1}, {1, 1, 1}, {1, 3, 1}, {2, NUL, 2},
                                     {2, 1, 1},   {3, NUL, 1}, {3, 1, 1}, {4, 3, 2}};

template <size_t N>
void checkGroupRows(recordset& rs, const groupRow (&rows)[N], bool byClass, bool withCount)
{
    checkSize(rs, N);
    for (unsigned int i = 0; i < N; ++i)
    {
        checkValue(rs, i, _T("group"), rows[i].group);
        if (byClass) checkValue(rs, i, _T("class"), rows[i].cls);
        if (withCount) checkValue(rs, i, _T("row_count"), rows[i].rows);
    }
}

// Section 3: nulls sorted first ascending and last descending; grouped as
// one key value of their own, sorted first.
void checkSortAndGroup(nullValueObjects& o, sortFields& descending)
{
    {
        QMCHECK_STEP("nullvalue: id2 sorted ascending");
        readId2(o);
        o.rs.orderBy(_T("id2"));
        checkColumn(o.rs, _T("id2"), {NUL, NUL, 1, 3, 4, 4});
    }
    {
        QMCHECK_STEP("nullvalue: id2 sorted descending");
        readId2(o);
        descending.add(_T("id2"), false);
        o.rs.orderBy(descending);
        checkColumn(o.rs, _T("id2"), {4, 4, 3, 1, NUL, NUL});
    }
    for (int withCount = 0; withCount < 2; ++withCount)
    {
        {
            QMCHECK_STEP("users grouped by group" << (withCount ? " with the row count" : ""));
            groupUsers(o, false, withCount);
            checkGroupRows(o.rs, GROUP_ROWS, false, withCount);
        }
        {
            QMCHECK_STEP("users grouped by group, class" << (withCount ? " with the row count" : ""));
            groupUsers(o, true, withCount);
            checkGroupRows(o.rs, GROUP_CLASS_ROWS, true, withCount);
        }
    }
}

// The group function results of one row of a grouping of scores.
struct scoreRow
{
    int subject;
    int rows;
    int values;
    int sum;
    int avg;
    int min;
    int max;
};

void checkScoreRow(recordset& rs, unsigned int i, const scoreRow& r, bool withSubject)
{
    if (withSubject) checkValue(rs, i, _T("subject"), r.subject);
    checkValue(rs, i, _T("row_count"), r.rows);
    checkValue(rs, i, _T("valid_row"), r.values);
    checkValue(rs, i, _T("sum"), r.sum);
    checkValue(rs, i, _T("avg"), r.avg);
    checkValue(rs, i, _T("min"), r.min);
    checkValue(rs, i, _T("max"), r.max);
}

// All scores rows, with the six functions, by subject when asked. The same
// function objects serve every grouping.
void groupScores(nullValueObjects& o, bool bySubject)
{
    o.rs.clear();
    o.q.reset();
    o.q.all();
    o.scores.keyValue(NO_NARROW);
    o.scores.read(o.rs, o.q);
    o.gq.reset();
    o.gq.addFunction(&o.rowCount);
    o.gq.addFunction(&o.validRow);
    o.gq.addFunction(&o.total);
    o.gq.addFunction(&o.average);
    o.gq.addFunction(&o.smallest);
    o.gq.addFunction(&o.largest);
    if (bySubject) o.gq.keyField(_T("subject"));
    o.rs.groupBy(o.gq);
}

// Section 4: a null score is a row but no value; zero is a value. The
// averages compare by their integer part (812 / 12 is 67.67).
void checkGroupFunctions(nullValueObjects& o)
{
    {
        QMCHECK_STEP("scores: group functions over all rows");
        groupScores(o, false);
        checkSize(o.rs, 1);
        checkScoreRow(o.rs, 0, {0, 13, 12, 812, 67, 0, 90}, false);
    }
    {
        QMCHECK_STEP("scores: group functions by subject");
        groupScores(o, true);
        const scoreRow perSubject[] = {
            {1, 5, 4, 260, 65, 50, 80}, {2, 3, 3, 262, 87, 85, 90}, {3, 5, 5, 290, 58, 0, 90}};
        checkSize(o.rs, 3);
        for (unsigned int i = 0; i < 3; ++i)
            checkScoreRow(o.rs, i, perSubject[i], true);
    }
}

} // namespace

void testNullValue(database* db)
{
    {
        table_ptr nullvalue = openTablePtr(db, NULLVALUE, (short)0);
        insertNullTestRows(nullvalue);
        table_ptr groups = openTablePtr(db, GROUPS, (short)0);
        insertGroupRows(groups);
        table_ptr users = openTablePtr(db, USERS, (short)0);
        insertUserRows(users);
        table_ptr scores = openTablePtr(db, SCORES, (short)0);
        insertScoreRows(scores);
    }

    nullValueObjects o(db);
    sortFields descending;
    checkConditions(o);
    checkJoins(o);
    checkSortAndGroup(o, descending);
    checkGroupFunctions(o);
}

/* ----- null_comp -------------------------------------------------------------- */

void null_comp()
{
    struct nullCompCase
    {
        bool leftNull;
        bool rightNull;
        unsigned char logType;
        int expected;
    };
    static const nullCompCase cases[] = {{true, true, eIsNull, 0},  {true, true, eIsNotNull, -1},
                                         {true, false, 0, -1},      {false, true, eIsNull, 1},
                                         {false, true, eIsNotNull, 0}, {false, false, 0, 2}};
    for (const nullCompCase& c : cases)
        BOOST_CHECK_EQUAL(nullComp(c.leftNull, c.rightNull, c.logType), c.expected);
}

} // namespace qmcheckquery
