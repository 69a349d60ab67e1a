/*
 * Exercises table definitions kept in DDF dictionary files instead of a schema table, end to end
 * on the local engine. Each test creates an empty dictionary with one database object, releases
 * it, and opens the same path with a new object to fill in definitions and store a record. Further
 * objects then reopen the dictionary, so what they check has to come from the files and not from
 * the writer's memory. Every handle is released before the next one opens the folder.
 */
#include "clientFixture.h"

#include <zelk/rtl/platform.h>

#include <boost/filesystem.hpp>

using namespace clientlocal;

namespace
{

// A database whose definitions live in the three DDF files of its folder.
struct ddfDatabase
{
    // Has to stay ahead of fileDdf: members are initialised in declaration order, and fileDdf is
    // built from dir.path().
    testsupport::tempDir dir{"qmddf"};
    std::string fileDdf = dir.path() + "/FILE.DDF";

    // Makes a new database object on each call and passes ownership to the caller, who must
    // release() it. A failed open ends the test case here, so callers use the result without a
    // check.
    database* openDb()
    {
        database* db = testDatabase::make();
        BOOST_REQUIRE_MESSAGE(db->open(T(fileDdf.c_str()).c_str(), SCHEMA_SOURCE_DDF),
                              "open status " << db->stat());
        return db;
    }
};

} // namespace

BOOST_AUTO_TEST_SUITE(ddf_dictionaries)

BOOST_AUTO_TEST_CASE(definitions_written_and_read_back)
{
    ddfDatabase d;
    {
        database* db = testDatabase::make();
        db->create(T(d.fileDdf.c_str()).c_str(), SCHEMA_SOURCE_DDF);
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        db->release();
    }
    // Only the FILE.DDF path was given to create, yet all three files must exist afterwards.
    for (const char* f : {"/FILE.DDF", "/FIELD.DDF", "/INDEX.DDF"})
        BOOST_TEST(zelk::rtl::fileExists(d.dir.path() + f));

    database* db = d.openDb();
    dbdef* def = db->dbDef();
    BOOST_TEST(def->source() == SCHEMA_SOURCE_DDF);
    BOOST_TEST(def->tableCount() == 0);
    // Two tables, one of them with a key of two segments.
    struct tableDesc
    {
        short id;
        const char* name;
        std::vector<fieldDesc> fields;
        std::vector<keyDesc> keys;
    };
    // The key of stock lists field 1 before field 0, so its segment order differs from the field
    // order and a dictionary that lost the order would be noticed.
    const tableDesc tables[] = {
        {1, "parts", {{"no", ft_integer, 4}, {"label", ft_zstring, 24}, {"price", ft_float, 8}}, {{{0}, 0}}},
        {2, "stock",
         {{"part", ft_integer, 4}, {"store", ft_uinteger, 2}, {"count", ft_integer, 4}},
         {{{1, 0}, SEG_DUPLICATES | SEG_CHANGEABLE}}},
    };
    for (const auto& t : tables)
    {
        tabledef td;
        td.id = (uint16_t)t.id;
        td.setTableNameA(t.name);
        td.setFileNameA((std::string(t.name) + ".dat").c_str());
        td.pageSize = 4096;
        def->insertTable(&td);
        BOOST_REQUIRE_EQUAL(def->stat(), 0);
        for (const auto& f : t.fields)
        {
            // The current field count serves as the index of the new field, which appends it: 0,
            // 1, 2 for parts. Keys are appended the same way below.
            fielddef* fd = def->insertField(t.id, (short)def->tableDefs(t.id)->fieldCount);
            fd->setNameA(f.name);
            fd->type = f.type;
            fd->len = f.len;
        }
        for (const auto& k : t.keys)
        {
            keydef* kd = def->insertKey(t.id, (short)def->tableDefs(t.id)->keyCount);
            kd->segCount = (uint8_t)k.fields.size();
            for (size_t j = 0; j < k.fields.size(); ++j)
            {
                kd->segments[j].fieldNum = (uint8_t)k.fields[j];
                // For stock, segment 0 gets SEG_NEXT_SEGMENT because 0 + 1 < 2, and segment 1 does
                // not, which ends the key.
                kd->segments[j].flags =
                    (uint16_t)(k.flags | SEG_TYPED | (j + 1 < k.fields.size() ? SEG_NEXT_SEGMENT : 0));
            }
        }
        // Must follow the loops above, since they fill the fields and keys through pointers after
        // the insert calls have returned. createTable then works from the finished definition,
        // named by its id.
        def->updateTableDef(t.id);
        BOOST_REQUIRE_EQUAL(def->stat(), 0);
        db->createTable(t.id);
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
    }
    table* parts = db->openTable(_T("parts"));
    BOOST_REQUIRE(parts);
    parts->clearBuffer();
    parts->setFV(_T("no"), 17);
    parts->setFV(_T("label"), _T("bolt"));
    // 0.25 is exact in binary floating point, so the value read back can be compared with ==.
    parts->setFV(_T("price"), 0.25);
    parts->insert();
    BOOST_REQUIRE_EQUAL(parts->stat(), 0);
    parts->release();
    db->release();

    // Another handle reads the dictionary: the same tables, fields and keys.
    db = d.openDb();
    // The earlier def came from the database released above, so it has to be fetched again from
    // the new one.
    def = db->dbDef();
    BOOST_TEST(def->tableCount() == 2);
    for (const auto& t : tables)
    {
        BOOST_TEST_CONTEXT(t.name)
        {
            // The number is looked up by name, so the check does not depend on the dictionary
            // keeping ids 1 and 2.
            const short n = def->tableNumByName(T(t.name).c_str());
            BOOST_REQUIRE(n > 0);
            const tabledef* td = def->tableDefs(n);
            BOOST_REQUIRE(td);
            BOOST_TEST(U8(td->fileName()) == std::string(t.name) + ".dat");
            BOOST_REQUIRE(td->fieldCount == (int)t.fields.size());
            // Running offset of the fields, which must lie back to back: 0, 4, 28 for parts and 0,
            // 4, 6 for stock.
            unsigned short pos = 0;
            for (size_t i = 0; i < t.fields.size(); ++i)
            {
                const fielddef& fd = td->fieldDefs()[i];
                BOOST_TEST(U8(fd.name()) == t.fields[i].name);
                BOOST_TEST(fd.type == t.fields[i].type);
                BOOST_TEST(+fd.len == t.fields[i].len);
                BOOST_TEST(fd.pos == pos);
                pos = (unsigned short)(pos + fd.len);
            }
            BOOST_REQUIRE(td->keyCount == (int)t.keys.size());
            const keydef& kd = td->keyDefs()[0];
            BOOST_REQUIRE(kd.segCount == t.keys[0].fields.size());
            for (size_t j = 0; j < t.keys[0].fields.size(); ++j)
                BOOST_TEST(kd.segments[j].fieldNum == t.keys[0].fields[j]);
        }
    }
    parts = db->openTable(_T("parts"));
    BOOST_REQUIRE(parts);
    parts->setKeyNum(0);
    parts->seekFirst();
    BOOST_REQUIRE_EQUAL(parts->stat(), 0);
    BOOST_TEST(parts->getFVint(_T("no")) == 17);
    BOOST_TEST(U8(parts->getFVstr(_T("label"))) == "bolt");
    BOOST_TEST(parts->getFVdbl(_T("price")) == 0.25);
    parts->release();

    // A removed table leaves the dictionary.
    def->deleteTable(def->tableNumByName(_T("stock")));
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    // Reopening shows that the removal reached the dictionary files and not just the definitions
    // held by this object.
    db->release();
    db = d.openDb();
    BOOST_TEST(db->dbDef()->tableCount() == 1);
    BOOST_TEST(db->dbDef()->tableNumByName(_T("stock")) < 0);
    db->release();
}

// A create never replaces a dictionary: over a whole one it answers 59 and
// the tables and records it describes stay; over a part of one it answers
// 59 and makes none of the missing files.
BOOST_AUTO_TEST_CASE(a_dictionary_that_exists_is_kept)
{
    ddfDatabase d;
    const _tstring uri = T(d.fileDdf.c_str());
    {
        database* db = testDatabase::make();
        db->create(uri.c_str(), SCHEMA_SOURCE_DDF);
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        db->release();
    }
    database* db = d.openDb();
    dbdef* def = db->dbDef();
    tabledef td;
    td.id = 1;
    td.setTableNameA("parts");
    td.setFileNameA("parts.dat");
    td.pageSize = 4096;
    def->insertTable(&td);
    fielddef* fd = def->insertField(1, 0);
    fd->setNameA("no");
    fd->type = ft_integer;
    fd->len = 4;
    keydef* kd = def->insertKey(1, 0);
    kd->segCount = 1;
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags = SEG_TYPED;
    def->updateTableDef(1);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    // No createTable call comes first here, unlike in the test above; opening the table and
    // storing a record must work from the definition alone.
    table* parts = db->openTable(_T("parts"));
    BOOST_REQUIRE(parts);
    parts->clearBuffer();
    parts->setFV(_T("no"), 17);
    parts->insert();
    BOOST_REQUIRE_EQUAL(parts->stat(), 0);
    parts->release();
    db->release();

    db = testDatabase::make();
    db->create(uri.c_str(), SCHEMA_SOURCE_DDF);
    BOOST_TEST(db->stat() == 59);
    db->release();
    // The refused create is followed by a fresh open: one table and the record with no 17 must
    // still be there, so neither the dictionary nor the data file was replaced.
    db = d.openDb();
    BOOST_TEST(db->dbDef()->tableCount() == 1);
    parts = db->openTable(_T("parts"), 0, false);
    BOOST_REQUIRE_MESSAGE(parts, "open parts " << db->stat());
    parts->setKeyNum(0);
    parts->seekFirst();
    BOOST_TEST(parts->stat() == 0);
    BOOST_TEST(parts->getFVint(_T("no")) == 17);
    parts->release();
    db->release();

    // A folder that holds only the dictionary's FIELD.DDF.
    testsupport::tempDir other{"qmddf"};
    const std::string field = other.path() + "/FIELD.DDF";
    // FILE.DDF, the file named in the create call, is absent from this folder, so looking for that
    // one alone would find no conflict.
    boost::filesystem::copy_file(d.dir.path() + "/FIELD.DDF", field);
    db = testDatabase::make();
    db->create(T((other.path() + "/FILE.DDF").c_str()).c_str(), SCHEMA_SOURCE_DDF);
    BOOST_TEST(db->stat() == 59);
    db->release();
    // The refusal has to come before any file is made, or a partial dictionary would be left
    // behind.
    BOOST_TEST(!zelk::rtl::fileExists(other.path() + "/FILE.DDF"));
    BOOST_TEST(!zelk::rtl::fileExists(other.path() + "/INDEX.DDF"));
    BOOST_TEST(zelk::rtl::fileExists(field));
}

BOOST_AUTO_TEST_SUITE_END()
