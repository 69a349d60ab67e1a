// The case serverFilter of the suite filter: the database "filter_test"
// with one table of ten string fields of every kind holding the same
// values, read by the server with conditions of every operator, prepared
// on the client and on the server, and in each field's own key order from
// a value; then the same conditions evaluated on the client in a record set.

#include "caseSupport.h"
#include "serverVersions.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>

#include <cstring>
#include <memory>

namespace qmcheckcore
{

namespace
{

// Also the bound of the name and type arrays; the table has one field and one key more, for the
// id.
const int STRING_FIELDS = 10;
const unsigned char CHARSET_CP932 = 38;
const unsigned short UNIQUE_KEY = 0x0102;
// The string keys must accept equal values: four records hold 090-xxxx-xxx and three hold the
// empty string.
const unsigned short STRING_KEY = 0x0103;
const short TRN_BIAS = 1700;
// In characters; lenByCharnum turns it into a length that suits the type of each field.
const unsigned short FIELD_CHARS = 20;
const short ENDED_BY_FILTER = 64;
const short ENDED_AT_END_OF_FILE = 9;

// Entry i belongs to filterFieldTypes[i]. In the table it is field i + 1 and has key i + 1,
// because the id takes number 0 in both.
const _TCHAR* const FIELD_NAMES[STRING_FIELDS] = {
    _T("ft_string"), _T("ft_wstring"),   _T("ft_zstring"),     _T("ft_wzstring"),    _T("ft_mychar"),
    _T("ft_mywchar"), _T("ft_myvarchar"), _T("ft_mywvarchar"), _T("ft_myvarbinary"), _T("ft_mywvarbinary")};

// The types of the ten fields, for the rest of the run: an old server
// takes the narrow types in place of the wide ones.
unsigned char filterFieldTypes[STRING_FIELDS] = {ft_string,    ft_wstring,    ft_zstring,    ft_wzstring,
                                                 ft_mychar,    ft_mywchar,    ft_myvarchar,  ft_mywvarchar,
                                                 ft_myvarbinary, ft_mywvarbinary};

// The value of every string field of the records with id 0 to 14.
const _TCHAR* const filterTestValues[] = {
    _T("090-xxxx-xxx"), _T("090-xxxx-xxx"), _T(" "),  _T("090-xxxx-xxx"), _T("080-xxxx-xxx"),
    _T("0"),            _T(""),             _T(""),   _T("09"),           _T("070"),
    _T(""),             _T("090-xxxx-xxx"), _T("a90-xxxx-xxx"), _T("Aa0-xxxx-xxx"), _T("A90-xxxx-xxx")};
// The expected counts below are worked out by hand from these 15 values, so a value added or
// changed means counting them again.
const int RECORDS = (int)(sizeof(filterTestValues) / sizeof(filterTestValues[0]));

// A condition with the count of records it selects (EMPTY_VALUE_COUNT for
// the empty value, whose count depends on the field).
const int EMPTY_VALUE_COUNT = -1;

struct condition
{
    // A trailing i makes the comparison ignore case.
    const _TCHAR* op;
    const _TCHAR* value;
    int count;
    const char* message;
};

// "< 09" selects 7 records: the three empty values, the blank, 0, 070 and 080-xxxx-xxx. The value
// 09 itself is not less and stays out.
const condition FIRST_CONDITIONS[] = {
    {_T("="), _T(""), EMPTY_VALUE_COUNT, ""}, {_T("=i"), _T(""), EMPTY_VALUE_COUNT, "=i"},
    {_T("="), _T("070"), 1, "= 070"},         {_T("=i"), _T("070"), 1, "=i 070"},
    {_T("<"), _T("09"), 7, "< 09"},           {_T("<i"), _T("09"), 7, "<i 09"},
};
// The three values that begin with a letter tell the operators apart: a* matches only
// a90-xxxx-xxx, A* matches Aa0 and A90, and without case all three match. AA0* finds Aa0-xxxx-xxx
// only when case is ignored.
const condition SECOND_CONDITIONS[] = {
    {_T("="), _T("a*"), 1, " = a*"},     {_T("=i"), _T("a*"), 3, " =i a*"},
    {_T("="), _T("A*"), 2, " = A*"},     {_T("=i"), _T("A*"), 3, " =i A*"},
    {_T("="), _T("AA0*"), 0, " = AA0*"}, {_T("=i"), _T("AA0*"), 1, " =i Aa0*"},
};
// For the client side. 09* gives 5: the four 090-xxxx-xxx and 09 itself.
const condition MATCH_CONDITIONS[] = {
    {_T("="), _T(""), EMPTY_VALUE_COUNT, " = "}, {_T("=i"), _T(""), EMPTY_VALUE_COUNT, " =i "},
    {_T("="), _T("09*"), 5, " = 09*"},           {_T("=i"), _T("09*"), 5, " =i 09*"},
    {_T("="), _T("070"), 1, " = 070"},           {_T("=i"), _T("070"), 1, " =i 070"},
    {_T("<"), _T("09"), 7, " < 09"},             {_T("<i"), _T("09"), 7, " <i 09"},
    {_T("="), _T("a*"), 1, " = a*"},             {_T("=i"), _T("a*"), 3, " =i a*"},
    {_T("=i"), _T("A*"), 3, " =i A*"},           {_T("="), _T("AA0*"), 0, " = AA0*"},
    {_T("=i"), _T("AA0*"), 1, " =i Aa0*"},
};

const _TCHAR* filterTestUri() { return testUri(_T("filter_test"), _T("test")); }

// The records the empty value selects: 3, or 4 where the field pads with
// blanks (the single blank of record 2 is then empty too).
int emptyValueCount(activeTable& at, int i)
{
    table_ptr tb = at.table();
    const tabledef* td = tb ? tb->tableDef() : nullptr;
    // i + 1 steps over the id field. Without a table definition the answer is 3, the records 6, 7
    // and 10.
    return td && td->fieldDefs()[i + 1].isUsePadChar() ? 4 : 3;
}

int expectedCount(const condition& c, int e0) { return c.count == EMPTY_VALUE_COUNT ? e0 : c.count; }

// Changes the array for the whole file. A repeated call does no harm, since the entries copied
// from are never changed.
void adjustFilterFieldTypes(database* db)
{
    btrVersions v;
    // A record that the request does not fill stays zero, which counts as an unknown server type
    // and leaves the wide types in place.
    std::memset(&v, 0, sizeof(v));
    db->getBtrVersion(&v);
    if (isServerAfter55(v.versions[1])) return;
    // Wide types stand at the odd places, each behind its narrow partner: entry 1, ft_wstring,
    // takes ft_string from entry 0, and entry 9 takes ft_myvarbinary from entry 8.
    for (int i = 1; i < STRING_FIELDS; i += 2) filterFieldTypes[i] = filterFieldTypes[i - 1];
}

// Writes all records in one transaction. The id equals the index into filterTestValues, which is
// what lets the counts be traced back to records.
void insertFilterTestData(database* db)
{
    heldTable tb(db->openTable(_T("user"), 0, true, nullptr, nullptr));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
    if (!tb) return;
    db->beginTrn(TRN_BIAS);
    for (int id = 0; id < RECORDS; ++id)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        // Fields 1 to 10 get the same text, so one expected count serves them all, apart from the
        // empty value.
        for (short f = 1; f <= STRING_FIELDS; ++f) tb->setFV(f, filterTestValues[id]);
        tb->insert(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert stat = " << tb->stat());
    }
    db->endTrn();
}

void checkFilterRead(int i, activeTable& at, recordset& rs, queryBase& q, int expected, const char* message)
{
    // Matching records are scattered over the id order: the one for a* is record 12, behind twelve
    // that fail. The count is right only if the read does not give up at those.
    q.reject(0).limit(0);
    at.index(0).keyValue(0).read(rs, q);
    BOOST_CHECK_MESSAGE(rs.size() == (size_t)expected,
                        i << " " << message << " " << expected << " --> bad rs.size() = " << rs.size());
}

// Takes a filter that is already prepared, so its limits must have been set on the query before
// prepare, and its placeholder must hold a value.
void checkPreparedRead(int i, activeTable& at, recordset& rs, filter_ptr& f, int expected, const char* message)
{
    at.index(0).keyValue(0).read(rs, f);
    BOOST_CHECK_MESSAGE(rs.size() == (size_t)expected,
                        i << " " << message << " " << expected << " --> bad rs.size() = " << rs.size());
}

void checkMatchBy(int i, recordset& rs, recordsetQuery& q, int expected, const char* message)
{
    // Matching is done on a copy because it removes the records that fail; rs has to stay complete
    // for the next condition.
    recordset* copy = rs.clone();
    copy->matchBy(q);
    BOOST_CHECK_MESSAGE(copy->size() == (size_t)expected, i << " " << message << " rss->size = " << copy->size());
    // The clone belongs to this function and is given back through release.
    copy->release();
}

// Reads in the order of field j's own key from "A": the two records that
// meet "A*" exactly end with 64, the three that meet it in any case at the
// end of the file.
void checkKeyOrderReads(activeTable& at, recordset& rs, query& q)
{
    for (int j = 0; j < STRING_FIELDS; ++j)
    {
        // Values that begin with a or A sort behind the others, which are empty, blank or begin
        // with 0. Without case a read from "A" therefore meets no record that fails and runs to
        // the end, while the exact condition is failed by a90-xxxx-xxx.
        const struct
        {
            const _TCHAR* op;
            size_t count;
            short ended;
            const char* endMessage;
        } reads[] = {{_T("="), 2, ENDED_BY_FILTER, "jaudge = A* FILTER_COND"},
                     {_T("=i"), 3, ENDED_AT_END_OF_FILE, "jaudge = A* STATUS_EOF"}};
        for (const auto& r : reads)
        {
            q.addLogic(FIELD_NAMES[j], r.op, _T("A*"));
            q.reject(0).limit(0);
            // Key j + 1 is the key of string field j; key 0 is the id.
            at.index(j + 1).keyValue(_T("A")).read(rs, q);
            BOOST_CHECK_MESSAGE(rs.size() == r.count, j << " " << "jaudge = A*" << " rs.size() = " << rs.size());
            // Tells why the last read stopped, so it has to be asked before the next read.
            const short ended = at.table()->statReasonOfFind();
            BOOST_CHECK_MESSAGE(ended == r.ended, j << " " << r.endMessage);
        }
    }
}

} // namespace

// Builds the database from nothing: create and open it, define the table, its fields and then its
// keys, and insert the records. testFilterRead and testFilterMatchBy rely on this content.
void createFilterTestDb(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->create(filterTestUri(), 0);
    // 59 means that the database is already there. It has to be opened before it can be dropped,
    // and then the creation is tried once more.
    if (db->stat() == 59)
    {
        db->open(filterTestUri(), 0, 0, nullptr, nullptr);
        BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
        db->drop();
        BOOST_CHECK_MESSAGE(db->stat() == 0, "drop stat = " << db->stat());
        db->create(filterTestUri(), 0);
    }
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createFilterTestDb stat = " << db->stat());
    db->open(filterTestUri(), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createFilterTestDb 1 stat = " << db->stat());
    // Needs the open connection to ask for the version, and must come before the fields take their
    // types from the array.
    adjustFilterFieldTypes(db);

    dbdef* def = db->dbDef();
    if (!def) return;
    // All zero; the names go in while it is.
    tabledef td;
    std::memset((void*)&td, 0, sizeof(td));
    td.setTableName(_T("user"));
    td.setFileName(_T("user.dat"));
    td.charsetIdx = CHARSET_CP932;
    // The insertField, insertKey and updateTableDef calls below name the table by this id.
    td.id = 1;
    def->insertTable(&td);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());

    if (fielddef* fd = def->insertField(1, 0))
    {
        fd->setName(_T("id"));
        fd->type = ft_integer;
        fd->len = 4;
    }
    for (int i = 0; i < STRING_FIELDS; ++i)
        if (fielddef* fd = def->insertField(1, (short)(i + 1)))
        {
            fd->setName(FIELD_NAMES[i]);
            fd->type = filterFieldTypes[i];
            // Computed after the type is set and from that type, as the same 20 characters need
            // different lengths in narrow and wide fields.
            fd->len = lenByCharnum(filterFieldTypes[i], fd->charsetIndex(), FIELD_CHARS);
        }
    // The fields are saved before the keys that refer to them are added; the second call saves the
    // keys.
    def->updateTableDef(1, true);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 1 stat = " << def->stat());

    // Key k has a single segment on field k, so a key number is also a field number. The bound is
    // inclusive: 11 keys, the id and ten strings.
    for (short k = 0; k <= STRING_FIELDS; ++k)
        if (keydef* kd = def->insertKey(1, k))
        {
            kd->segCount = 1;
            kd->segments[0].fieldNum = (uint8_t)k;
            kd->segments[0].flags |= k ? STRING_KEY : UNIQUE_KEY;
        }
    def->updateTableDef(1, true);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 3 stat = " << def->stat());

    insertFilterTestData(db);
}

// Runs each group of conditions for one field after another, with reads on the server along the id
// key and at last along the field's own key.
void testFilterRead(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    adjustFilterFieldTypes(db);
    activeTable at(db, _T("user"), 0);
    recordset rs;
    query q;
    for (int i = 0; i < STRING_FIELDS; ++i)
    {
        const _TCHAR* name = FIELD_NAMES[i];
        const int e0 = emptyValueCount(at, i);
        q.reset();
        for (const condition& c : FIRST_CONDITIONS)
        {
            // The query is not reset between conditions, yet each count is that of one condition
            // alone, so this form of addLogic has to replace the condition before it.
            q.addLogic(name, c.op, c.value);
            checkFilterRead(i, at, rs, q, expectedCount(c, e0), c.message);
        }

        // The same two conditions three ways: pass 0 with the value in the query, pass 1 prepared
        // on the client, pass 2 prepared on the server.
        for (int pass = 0; pass < 3; ++pass)
        {
            q.reset();
            // Needed for the prepared passes, since checkPreparedRead has no query on which to set
            // these.
            q.reject(0).limit(0);
            if (pass == 0)
            {
                q.addLogic(name, _T("="), _T("09*"));
                checkFilterRead(i, at, rs, q, 5, "= 09*");
                q.addLogic(name, _T("=i"), _T("09*"));
                checkFilterRead(i, at, rs, q, 5, "=i 09*");
                continue;
            }
            const bool server = pass == 2;
            const struct
            {
                const _TCHAR* op;
                const char* message;
            } prepared[] = {{_T("="), "prepare = 09*"}, {_T("=i"), "prepare =i 09*"}};
            for (const auto& p : prepared)
            {
                q.addLogic(name, p.op, _T("?"));
                filter_ptr f = at.prepare(q, server);
                // Fills placeholder 0, the only one. The asterisk must work as a prefix match here
                // too, giving the same 5 records as the literal.
                supplyValue(f, 0, _T("09*"));
                checkPreparedRead(i, at, rs, f, 5, p.message);
            }
        }

        for (const condition& c : SECOND_CONDITIONS)
        {
            q.addLogic(name, c.op, c.value);
            checkFilterRead(i, at, rs, q, expectedCount(c, e0), c.message);
        }
        checkKeyOrderReads(at, rs, q);
    }
}

// Reads the table once and lets the record set evaluate the conditions. It drops the database at
// its end, so it has to run after the other filter tests.
void testFilterMatchBy(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    adjustFilterFieldTypes(db);
    {
        // The inner block ends the life of the table and the record set before the database is
        // dropped.
        activeTable at(db, _T("user"), 0);
        query q;
        recordset rs;
        q.all();
        at.index(0).keyValue(0).read(rs, q);
        BOOST_CHECK_MESSAGE(rs.size() == (size_t)RECORDS, " rs.size() = " << rs.size());

        for (int i = 0; i < STRING_FIELDS; ++i)
        {
            const int e0 = emptyValueCount(at, i);
            recordsetQuery rq;
            bool first = true;
            for (const condition& c : MATCH_CONDITIONS)
            {
                // The first condition goes into a fresh query and the later ones into a reset one,
                // so both states are tried. Without the reset, conditions of earlier rounds could
                // remain.
                if (!first) rq.reset();
                first = false;
                rq.where(FIELD_NAMES[i], c.op, c.value);
                checkMatchBy(i, rs, rq, expectedCount(c, e0), c.message);
            }
            // Still 15 after all conditions of the field: the matching on copies has not touched
            // the set that was read.
            BOOST_CHECK_MESSAGE(rs.size() == (size_t)RECORDS, " rs.size() = " << rs.size());
        }
    }
    db->drop();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "drop stat = " << db->stat());
}

} // namespace qmcheckcore
