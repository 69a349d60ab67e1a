// The server's comparisons on string fields of every kind: exact and
// case-insensitive equality, prefixes, less-than, the empty value,
// prepared values; and reads in key order from a key value that end where
// no later record can match (64) or at the end of the file (9).

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>

using namespace clienttest;
using testsupport::T;

namespace
{

// The position in this table fixes the numbers used throughout: entry i is field i + 1 and key i +
// 1, since field 0 and key 0 belong to the id. Entry 0, "ft_string", is thus field 1 with key 1.
const struct
{
    const char* name;
    unsigned char type;
} STRING_FIELDS[] = {{"ft_string", ft_string},       {"ft_wstring", ft_wstring},     {"ft_zstring", ft_zstring},
                     {"ft_wzstring", ft_wzstring},   {"ft_mychar", ft_mychar},       {"ft_mywchar", ft_mywchar},
                     {"ft_myvarchar", ft_myvarchar}, {"ft_mywvarchar", ft_mywvarchar}, {"ft_myvarbinary", ft_myvarbinary},
                     {"ft_mywvarbinary", ft_mywvarbinary}};
// Must equal the number of entries in STRING_FIELDS; the loops over fields, keys and columns run
// to it.
const int STRING_COUNT = 10;

// The row's index is its id. The counts expected below are taken by hand from these values, so
// changing one means recounting. Duplicates, a lone blank, empty values and the mixed case of the
// last three rows are what tell the comparisons apart.
const char* VALUES[15] = {"090-xxxx-xxx", "090-xxxx-xxx", " ", "090-xxxx-xxx", "080-xxxx-xxx", "0", "", "",
                          "09", "070", "", "090-xxxx-xxx", "a90-xxxx-xxx", "Aa0-xxxx-xxx", "A90-xxxx-xxx"};

struct filterDatabase
{
    std::string name = dbName("qmc_filter");
    dbPtr db;
    table* tb = nullptr;
    filterDatabase()
    {
        createAndOpen(db, name);
        dbdef* def = db->dbDef();
        tabledef td;
        // Header members not set below stay zero rather than holding stack garbage.
        memset((void*)&td, 0, sizeof(td));
        td.setTableName(_T("user"));
        td.setFileName(_T("user.dat"));
        td.charsetIdx = 38;
        td.id = 1;
        def->insertTable(&td);
        BOOST_REQUIRE_EQUAL(def->stat(), 0);
        addField(def, 1, 0, "id", ft_integer, 4);
        for (int i = 0; i < STRING_COUNT; ++i)
        {
            fielddef* fd = def->insertField(1, (short)(i + 1));
            BOOST_REQUIRE(fd);
            fd->setName(T(STRING_FIELDS[i].name).c_str());
            fd->type = STRING_FIELDS[i].type;
            // The length is given in characters, so one call serves narrow and wide types alike;
            // the longest value has 12 characters and fits in the 20.
            fd->setLenByCharnum(20);
        }
        saveTable(def, 1);
        // Key k covers field k alone. The id's key takes 0x0102 and the string keys 0x0103, the
        // flag value that allows duplicates: "090-xxxx-xxx" occurs four times and would be refused
        // otherwise.
        for (int k = 0; k <= STRING_COUNT; ++k) addKey(def, 1, (short)k, {{k, (unsigned short)(k ? 0x0103 : 0x0102)}});
        saveTable(def, 1);
        tb = db->openTable(_T("user"), 0, true);
        BOOST_REQUIRE(tb);
        db->beginTrn(1700);
        for (int id = 0; id < 15; ++id)
        {
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, id);
            // One row carries the same text in all ten string fields, so a single table of
            // expected counts serves each type.
            for (short f = 1; f <= STRING_COUNT; ++f) tb->setFV(f, T(VALUES[id]).c_str());
            BOOST_REQUIRE_EQUAL(tb->insert(), 1);
        }
        db->endTrn();
    }
    ~filterDatabase()
    {
        // The table goes before its database is dropped on the server.
        if (tb) tb->release();
        sql().dropDatabase(name);
    }
    // Records a read delivers from key value 0 of key 0.
    int count(const queryBase& q)
    {
        // A query refused at this point gives -1, which no expected count equals, so the failure
        // shows up in the caller's comparison. The prepared cases set their filter themselves and
        // call countRead() directly.
        tb->setQuery(&q);
        if (tb->stat()) return -1;
        return countRead();
    }
    int countRead()
    {
        // Ids start at 0, so a forward read from id 0 passes over the whole table and the filter
        // alone decides the count. The loop stops at the first nonzero status.
        tb->setKeyNum(0);
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 0);
        int n = 0;
        for (tb->find(table::findForward); tb->stat() == 0; tb->findNext(true)) ++n;
        return n;
    }
};

} // namespace

BOOST_FIXTURE_TEST_CASE(string_comparisons_of_every_kind, filterDatabase)
{
    for (int i = 0; i < STRING_COUNT; ++i)
    {
        BOOST_TEST_CONTEXT(STRING_FIELDS[i].name)
        {
            const _tstring n = T(STRING_FIELDS[i].name);
            // A field that uses a pad character treats the lone blank of id 2 as empty, which
            // joins ids 6, 7 and 10: 4 matches instead of 3. The + 1 skips the id field.
            const int e0 = tb->tableDef()->fieldDefs()[i + 1].isUsePadChar() ? 4 : 3;
            // A trailing * makes the value a prefix. "<" with "09" finds the blank,
            // "080-xxxx-xxx", "0", "070" and three empty values, 7 in all; "a*" finds only id 12
            // exactly, but ids 12, 13 and 14 when case is ignored.
            const struct
            {
                const char* op;
                const char* value;
                int count;
            } cases[] = {{"=", "", e0},       {"=i", "", e0},      {"=", "070", 1},     {"=i", "070", 1},
                         {"<", "09", 7},      {"<i", "09", 7},     {"=", "09*", 5},     {"=i", "09*", 5},
                         {"=", "a*", 1},      {"=i", "a*", 3},     {"=", "A*", 2},      {"=i", "A*", 3},
                         {"=", "AA0*", 0},    {"=i", "AA0*", 1}};
            for (const auto& c : cases)
            {
                query q;
                q.addLogic(n.c_str(), T(c.op).c_str(), T(c.value).c_str());
                // The counts need a read that goes on past rows that fail the filter: the only
                // exact match of "a*" is id 12, behind twelve misses.
                q.reject(0).limit(0);
                BOOST_TEST(count(q) == c.count, c.op << " '" << c.value << "'");
            }
            // Prepared, on the client and on the server.
            for (bool server : {false, true})
                for (const char* op : {"=", "=i"})
                {
                    query q;
                    q.addLogic(n.c_str(), T(op).c_str(), _T("?"));
                    q.reject(0).limit(0);
                    tb->setKeyNum(0);
                    filter_ptr f = tb->prepare(&q, server);
                    BOOST_REQUIRE(f);
                    // Placeholder 0 is the single "?" above. The * keeps its prefix meaning in a
                    // supplied value, so ids 0, 1, 3, 8 and 11 match, 5 as with the literal "09*".
                    supplyValue(f, 0, _T("09*"));
                    tb->setPrepare(f);
                    BOOST_TEST(countRead() == 5, (server ? "server " : "client ") << op);
                }
            // Reads in each field's own key order from "A".
            for (int j = 0; j < STRING_COUNT; ++j)
            {
                for (const char* op : {"=", "=i"})
                {
                    query q;
                    q.addLogic(T(STRING_FIELDS[j].name).c_str(), T(op).c_str(), _T("A*"));
                    q.reject(0).limit(0);
                    tb->setQuery(&q);
                    // The key has to be the one on the filtered field, and the start value goes
                    // into that same field, because the read's early end depends on the key order.
                    tb->setKeyNum((char)(j + 1));
                    tb->clearBuffer(defaultNull);
                    tb->setFV((short)(j + 1), _T("A"));
                    // All records come in one answer; the status that ended
                    // it stays the read's until its records are served.
                    int got = 0;
                    tb->find(table::findForward);
                    const short reason = tb->statReasonOfFind();
                    for (; tb->stat() == 0; tb->findNext(true)) ++got;
                    const bool exact = std::string(op) == "=";
                    BOOST_TEST(got == (exact ? 2 : 3), STRING_FIELDS[j].name << " " << op);
                    // In key order "a90-xxxx-xxx" follows the two values with a capital A. For "="
                    // it is the first that cannot match and ends the read with 64; for "=i" it
                    // matches as the third, nothing follows it, and the read runs to 9.
                    BOOST_TEST(reason == (exact ? 64 : 9), STRING_FIELDS[j].name << " " << op << " ended with " << reason);
                }
            }
        }
    }
}

// The server keys a ZString by all its bytes: a value shortened by an
// update must be found by its new value, with nothing of the old one left
// behind its terminator.
BOOST_AUTO_TEST_CASE(a_shortened_zstring_key_is_found_by_its_new_value)
{
    const std::string name = dbName("qmc_zstring");
    dbPtr db;
    createAndOpen(db, name);
    dbdef* def = db->dbDef();
    addTable(def, 1, "z", "z.dat", 38);
    addField(def, 1, 0, "id", ft_integer, 4);
    addField(def, 1, 1, "name", ft_zstring, 12);
    addField(def, 1, 2, "namew", ft_wzstring, 12);
    addKey(def, 1, 0, {{0, 0x0102}});
    addKey(def, 1, 1, {{1, 0x0103}});
    addKey(def, 1, 2, {{2, 0x0103}});
    saveTable(def, 1);
    {
        tablePtr tb(db->openTable(_T("z"), 0, true));
        BOOST_REQUIRE(tb);
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 1);
        tb->setFV((short)1, _T("abcdefgh"));
        tb->setFV((short)2, _T("abcde"));
        tb->insert(false);
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        // The buffer is deliberately not cleared, so the longer values are still in it when the
        // shorter ones are written. "cdefgh" must not survive behind the new "ab" in the key
        // bytes.
        tb->setFV((short)1, _T("ab"));
        tb->setFV((short)2, _T("ab"));
        tb->update();
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        // Keys 1 and 2 sit on fields 1 and 2, so one number selects both the key and the field to
        // fill.
        for (short key : {1, 2})
        {
            tb->setKeyNum((char)key);
            tb->clearBuffer(defaultNull);
            tb->setFV(key, _T("ab"));
            tb->seek();
            BOOST_TEST(tb->stat() == 0, "key " << key);
            // The buffer was cleared before the seek, so an id of 1 can only come from the record
            // found.
            BOOST_TEST(tb->getFVint((short)0) == 1, "key " << key);
        }
    }
    // 61 and 62 are "a" and "b"; the other ten of the column's 12 bytes must be zero.
    BOOST_TEST(sqlValue("SELECT HEX(name) FROM " + name + ".z") == "616200000000000000000000");
    sql().dropDatabase(name);
}
