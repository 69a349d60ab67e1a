// Exercises the dbdef catalogue through its edit, validation and storage calls and checks status
// codes, recorded engine operations and raw bytes. The tests either open a database on a scripted
// engine backed by a record store, or place a catalogue on a bare database handle so that edits
// stay in memory. Small helpers build a table header first, then append fields and keys, because
// both need the table to be in its slot already. Engines are chosen at the start of a test or
// block, before its database handles are created. The schema owner name is shared by the whole
// process, so the test that changes it also puts it back.
#define BOOST_TEST_MODULE dbdef
#include <boost/test/unit_test.hpp>

#include "fileStore.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/ddf.h>
#include <zelk/db/protocol/vrel/client/fileSpec.h>

using namespace clienttest;
using testsupport::T;
using testsupport::U8;

namespace
{

// Serves both as the address handed to open and create and, unconverted, as the key under which
// the record store files the table, so both uses depend on the same text.
const char* SCHEMA = "btrv:///data/db?dbfile=schema.dat";

// A catalogue made directly on a database (the database does not own it).
class testDbdef : public dbdef
{
public:
    testDbdef(nsdatabase* db, short source) : dbdef(db, source, 0) {}
};

// A database on the local scripted engine with a record store behind it.
struct localDb
{
    // The engine, its store and the handle belong together. The destructor body releases the
    // database before the members go, so closing it can still reach the engine and the store.
    engineScript e{"local"};
    fileStore store;
    database* db = nullptr;
    localDb()
    {
        store.install(e);
        db = database::create();
        // Calls recorded during set-up are dropped, which lets a test treat index 0 as the first
        // call of its own open or create.
        e.clearCalls();
    }
    ~localDb()
    {
        if (db) db->release();
    }
    // Type 0 opens a schema table and type 1, used by the dictionary tests, a DDF dictionary. Mode
    // -2 gives a read-only schema.
    bool open(short type = 0, short mode = 0) { return db->open(T(SCHEMA).c_str(), type, mode); }
};

// An in-memory catalogue on a database handle.
struct memCatalogue
{
    // Must stay declared before def: members are initialised in declaration order, and the
    // catalogue is constructed from this handle.
    database* db;
    testDbdef* def;
    explicit memCatalogue(short source = SCHEMA_SOURCE_NONE)
        : db(database::create()), def(new testDbdef(db, source))
    {
    }
    // The catalogue goes first, while its database still exists. Two releases of the handle follow
    // because create returned one reference and the catalogue accounts for another.
    ~memCatalogue()
    {
        def->release();
        db->release(); // the catalogue's reference
        db->release();
    }
};

// Builds a header without fields or keys. Those are added after insertTable, which lets the
// catalogue keep the counts itself.
tabledef header(short id, const char* name, const char* file = "t.dat")
{
    tabledef td;
    td.id = (uint16_t)id;
    td.setTableNameA(name);
    td.setFileNameA(file);
    return td;
}

// Appends at index fieldCount, so calling order is field order. The table must already exist,
// since its pointer is used unchecked. The returned reference lets a caller set what has no
// parameter here, such as a charset or null value, straight after the call.
fielddef& addField(dbdef* d, short table, const char* name, unsigned char type, unsigned short len,
                   unsigned char decimals = 0)
{
    tabledef* td = d->tableDefs(table);
    fielddef* fd = d->insertField(table, (short)td->fieldCount);
    BOOST_REQUIRE(fd);
    fd->setNameA(name);
    fd->type = type;
    fd->len = len;
    fd->decimals = decimals;
    return *fd;
}

// Appends one key whose segments all carry the same flags. The numbers are zero-based field
// indexes: {0, 1} with flags 8 gives two segments, on fields 0 and 1, both flagged 8.
void addKey(dbdef* d, short table, std::initializer_list<int> fields, unsigned short flags = 0)
{
    tabledef* td = d->tableDefs(table);
    keydef* kd = d->insertKey(table, (short)td->keyCount);
    BOOST_REQUIRE(kd);
    kd->segCount = (uint8_t)fields.size();
    int j = 0;
    for (int f : fields)
    {
        kd->segments[j].fieldNum = (uint8_t)f;
        kd->segments[j++].flags = flags;
    }
}

std::vector<unsigned char> ownerOf(const scripted::engineCall& c)
{
    // The owner name ends at the first zero byte. Without a zero the whole data block is returned,
    // and an empty block gives an empty name.
    return std::vector<unsigned char>(c.data.begin(), std::find(c.data.begin(), c.data.end(), 0));
}

std::string text(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

} // namespace

/* ----- opening the schema table ------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(schema_owner_name_versions)
{
    engines({"local"});
    // The open tries owner names ending in 0 up to 9 until one fits, and that digit becomes the
    // version. With 6.417.33 stored, the endings 0, 1 and 2 fail and the fourth attempt succeeds,
    // giving version 3. An owner of another form uses up all ten attempts.
    struct
    {
        const char* owner;
        bool opens;
        int version;
        int attempts;
    } cases[] = {
        {"6.417.30", true, 0, 1},
        {"6.417.33", true, 3, 4},
        {"6.417.39", true, 9, 10},
        {"other", false, 0, 10},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.owner)
        {
            localDb l;
            l.store.add(SCHEMA, c.owner);
            bool ok = l.open();
            BOOST_TEST(ok == c.opens);
            // Operation 0 is an open, so counting those calls gives the number of owner names
            // tried.
            int opens = 0;
            for (auto& call : l.e.calls())
                if (call.op == 0) ++opens;
            BOOST_TEST(opens == c.attempts);
            if (ok) BOOST_TEST(l.db->dbDef()->version() == c.version);
            else
            {
                // After the last refusal the database reports -19 and holds no catalogue, so
                // callers must check before using dbDef.
                BOOST_TEST(l.db->stat() == -19);
                BOOST_TEST(!l.db->dbDef());
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(owner_name_is_a_setting)
{
    engines({"local"});
    BOOST_TEST(U8(dbdef::schemaOwnerName()) == "6.417.30");
    // An empty name and one of eleven characters are refused and leave the setting alone, while
    // the shorter names used here are accepted.
    BOOST_TEST(!dbdef::setSchemaOwnerName(_T("")));
    BOOST_TEST(!dbdef::setSchemaOwnerName(_T("elevenbytes")));
    BOOST_TEST(dbdef::setSchemaOwnerName(_T("abc.5")));
    {
        localDb l;
        // Only the last character varies between versions. The setting ends in 5, yet a table
        // owned by abc.7 opens, and its version is the stored 7.
        l.store.add(SCHEMA, "abc.7");
        BOOST_TEST(l.open());
        BOOST_TEST(l.db->dbDef()->version() == 7);
    }
    {
        // A new schema table gets the setting as its owner name.
        localDb l;
        l.db->create(T("btrv:///data/new?dbfile=schema.dat").c_str());
        BOOST_TEST(l.db->stat() == 0);
        BOOST_TEST(l.store.files["btrv:///data/new?dbfile=schema.dat"].owner == "abc.5");
    }
    // The setting is static and outlives this test. Left at abc.5, it would break the later check
    // that a new schema table is owned by 6.417.30.
    BOOST_TEST(dbdef::setSchemaOwnerName(_T("6.417.30")));
}

BOOST_AUTO_TEST_CASE(schema_table_create_request)
{
    engines({"local"});
    localDb l;
    l.db->create(T(SCHEMA).c_str());
    BOOST_TEST(l.db->stat() == 0);
    auto calls = l.e.calls();
    BOOST_REQUIRE(calls.size() >= 3);
    const scripted::engineCall& c = calls[0];
    BOOST_TEST(c.op == 14);
    BOOST_TEST(c.keyNum == CREATE_FROM_SPEC_KEEP_EXISTING); // a schema table that exists stays
    BOOST_TEST(c.datalen == 412u);
    BOOST_TEST(std::string(c.key.begin(), c.key.end()) == SCHEMA);
    // Two-byte values are stored low byte first: 388 is 0x184, so byte 0 is 0x84 and byte 1 is
    // 0x01. The file part takes 16 bytes, which puts the first key segment at byte 16.
    const unsigned char* s = c.data.data();
    // record length 388, page 4096, 1 key, variable records, 10 pages
    BOOST_TEST((s[0] | s[1] << 8) == 388);
    BOOST_TEST((s[2] | s[3] << 8) == 4096);
    BOOST_TEST((s[4] | s[5] << 8) == 1);
    BOOST_TEST((s[10] | s[11] << 8) == 1);
    BOOST_TEST((s[14] | s[15] << 8) == 10);
    // one segment: position 1, length 2, flags 0x102, integer
    BOOST_TEST((s[16] | s[17] << 8) == 1);
    BOOST_TEST((s[18] | s[19] << 8) == 2);
    BOOST_TEST((s[20] | s[21] << 8) == 0x102);
    BOOST_TEST(s[26] == 1);
    // Creation takes three steps in this order: create the file, open it with operation 0, then
    // set the owner name with operation 29, which needs the open file.
    BOOST_TEST(calls[1].op == 0);
    BOOST_TEST(calls[2].op == 29);
    BOOST_TEST(text(ownerOf(calls[2])) == "6.417.30");
}

BOOST_AUTO_TEST_CASE(empty_schema_and_slots)
{
    engines({"local"});
    localDb l;
    l.store.add(SCHEMA);
    BOOST_REQUIRE(l.open());
    dbdef* d = l.db->dbDef();
    // The count is the highest table number, found by reading the last record, so an empty schema
    // gives 0.
    BOOST_TEST(d->tableCount() == 0);
    BOOST_TEST(d->stat() == 0);
    BOOST_TEST(d->openMode() == 0);
    // Table numbers outside the slots, 513 and -1, give null rather than an error. Slot 512 is
    // within range but still empty, so it gives null too.
    BOOST_TEST(!d->tableDefs(513));
    BOOST_TEST(!d->tableDefs(-1));
    BOOST_TEST(!d->tableDefs(512));
    // the last-record read: operation 13 on key 0 with a 128-byte key
    auto calls = l.e.calls();
    BOOST_TEST(calls[1].op == 13);
    BOOST_TEST(calls[1].keylen == 128);
}

/* ----- definitions through the schema table -------------------------------------------------- */

BOOST_AUTO_TEST_CASE(definitions_round_trip_through_the_schema_table)
{
    engines({"local"});
    localDb l;
    l.store.add(SCHEMA);
    BOOST_REQUIRE(l.open());
    dbdef* d = l.db->dbDef();

    tabledef h = header(3, "orders", "orders.dat");
    l.e.clearCalls();
    d->insertTable(&h);
    BOOST_REQUIRE(d->stat() == 0);
    // One table numbered 3 already makes the count 3. Moving table 1 to 7 further down raises it
    // to 7 although only two tables exist.
    BOOST_TEST(d->tableCount() == 3);
    {
        auto calls = l.e.calls();
        // Inserting a table sends exactly one insert, operation 2, holding the bare 388-byte
        // header. Its key starts with the table number.
        BOOST_REQUIRE(calls.size() == 1);
        BOOST_TEST(calls[0].op == 2);
        BOOST_TEST(calls[0].datalen == 388u);
        BOOST_TEST(calls[0].key[0] == 3);
    }
    addField(d, 3, "id", ft_integer, 4);
    addField(d, 3, "name", ft_myvarchar, 31);
    addField(d, 3, "price", ft_float, 8);
    addKey(d, 3, {0});
    BOOST_TEST(d->stat() == 0);
    // Field and key edits change the definition in memory, and this call validates it and stores
    // it as a whole.
    d->updateTableDef(3);
    BOOST_TEST(d->stat() == 0);
    const unsigned int size = d->tableDefs(3)->size();
    // The header takes 388 bytes, each field 124 and this single-segment key 26: 388 + 372 + 26 =
    // 786.
    BOOST_TEST(size == 388u + 3 * 124 + 26);
    {
        auto calls = l.e.calls();
        BOOST_REQUIRE(calls.size() >= 2);
        // An update works on the current record, so the table's record is first looked up by key
        // with operation 5 and then rewritten with operation 3.
        BOOST_TEST(calls[calls.size() - 2].op == 5);
        BOOST_TEST(calls.back().op == 3);
        BOOST_TEST(calls.back().datalen == size);
    }
    // a second table and a renumbering
    tabledef h2 = header(1, "items", "items.dat");
    d->insertTable(&h2);
    addField(d, 1, "a", ft_integer, 2);
    d->updateTableDef(1);
    // Moves the definition to slot 7 and leaves slot 1 empty. The stored record moves as well,
    // since the second database below finds the table at 7.
    d->renumberTable(1, 7);
    BOOST_TEST(d->stat() == 0);
    BOOST_TEST(d->tableCount() == 7);
    BOOST_TEST(!d->tableDefs(1));

    // A fresh database reads them lazily.
    database* other = database::create();
    BOOST_REQUIRE(other->open(T(SCHEMA).c_str()));
    dbdef* o = other->dbDef();
    BOOST_TEST(o->tableCount() == 7);
    l.e.clearCalls();
    tabledef* td = o->tableDefs(3);
    BOOST_REQUIRE(td);
    // Opening reads no definitions. The first request for table 3 costs exactly one keyed read.
    BOOST_TEST(l.e.ops() == std::vector<unsigned short>{5});
    BOOST_TEST(td->fieldCount == 3);
    BOOST_TEST(td->keyCount == 1);
    BOOST_TEST(std::string(td->fieldDefs()[1].nameA()) == "name");
    BOOST_TEST(td->fieldDefs()[1].type == ft_myvarchar);
    // Positions are the running sum of the lengths before: id fills bytes 0 to 3, name the 31
    // bytes from 4, so price starts at 35.
    BOOST_TEST(td->fieldDefs()[2].pos == 4 + 31);
    BOOST_TEST(td->keyDefs()[0].segments[0].fieldNum == 0);
    BOOST_TEST(o->tableNumByName(_T("orders")) == 3);
    BOOST_TEST(o->tableNumByName(_T("items")) == 7);
    // An unknown name gives -1, which no table uses.
    BOOST_TEST(o->tableNumByName(_T("none")) == -1);
    BOOST_TEST(o->tableDefs(7)->id == 7);
    // loaded once
    l.e.clearCalls();
    o->tableDefs(3);
    BOOST_TEST(l.e.calls().empty());

    o->deleteTable(7);
    BOOST_TEST(o->stat() == 0);
    BOOST_TEST(!o->tableDefs(7));
    other->release();
}

BOOST_AUTO_TEST_CASE(read_only_schema_refuses_writes)
{
    engines({"local"});
    localDb l;
    l.store.add(SCHEMA);
    BOOST_REQUIRE(l.open(0, -2));
    dbdef* d = l.db->dbDef();
    tabledef h = header(1, "t");
    // In read-only mode the insert still succeeds, but only in memory. The refusal, status 46,
    // comes when updateTableDef tries to store the definition.
    d->insertTable(&h);
    BOOST_TEST(d->stat() == 0);
    addField(d, 1, "a", ft_integer, 2);
    d->updateTableDef(1);
    BOOST_TEST(d->stat() == 46);
    BOOST_TEST(l.store.files[SCHEMA].records.empty());
}

/* ----- validation ------------------------------------------------------------------------------ */

struct validationCase
{
    const char* name;
    // Receives a catalogue in which table 1 exists as t1 without fields, and completes or spoils
    // that definition.
    std::function<void(dbdef*)> build;
    short expected;
};

BOOST_AUTO_TEST_CASE(validation_errors)
{
    engines({"local"});
    // Each entry is accepted with 0 or breaks one rule. The time stamp length depends on its
    // decimals: 4 bytes plus half the decimals rounded up, so 6 decimals need 7 bytes while 4 need
    // 6 and 7 bytes are refused.
    const validationCase cases[] = {
        {"valid", [](dbdef* d) { addField(d, 1, "a", ft_integer, 4); }, 0},
        {"duplicate field name",
         [](dbdef* d) {
             // The two fields differ in length, yet the equal name alone decides the result.
             addField(d, 1, "a", ft_integer, 4);
             addField(d, 1, "a", ft_integer, 2);
         },
         -20},
        {"type 14 of length 3", [](dbdef* d) { addField(d, 1, "a", ft_uinteger, 3); }, 0},
        {"type 14 of length 5", [](dbdef* d) { addField(d, 1, "a", ft_uinteger, 5); }, -25},
        {"float of length 6", [](dbdef* d) { addField(d, 1, "a", ft_float, 6); }, -25},
        {"type 44 of 100 characters in a 3-byte charset",
         [](dbdef* d) {
             fielddef& f = addField(d, 1, "a", ft_mychar, 300);
             // At three bytes a character the 300 bytes hold exactly 100 characters. The charset
             // is set after the insert, so validation must use the field's own value and not the
             // table's.
             f.charsetIdx = mysql::CHARSET_UTF8;
         },
         0},
        {"time stamp of 7 bytes with 6 decimals", [](dbdef* d) { addField(d, 1, "a", ft_mytimestamp, 7, 6); }, 0},
        {"time stamp of 7 bytes with 4 decimals",
         [](dbdef* d) { addField(d, 1, "a", ft_mytimestamp, 7, 4); }, -25},
        {"note not last",
         [](dbdef* d) {
             addField(d, 1, "a", ft_note, 10);
             // The note field is valid by itself. It is this field behind it that causes -27.
             addField(d, 1, "b", ft_integer, 2);
         },
         -27},
        {"variable-length table ending in an integer",
         [](dbdef* d) {
             // Bit 0 of the flags asks for variable-length records, which an integer as last field
             // cannot supply.
             d->tableDefs(1)->fileFlags = 1;
             addField(d, 1, "a", ft_integer, 2);
         },
         -30},
        {"key over a bit field",
         [](dbdef* d) {
             addField(d, 1, "a", ft_bit, 1);
             // The bit field itself is allowed, and only its use as a key segment gives -26.
             addKey(d, 1, {0});
         },
         -26},
        {"blob field", [](dbdef* d) { addField(d, 1, "a", ft_myblob, 10); }, 0},
        {"name of the highest-numbered table",
         [](dbdef* d) {
             tabledef h = header(9, "t9");
             d->insertTable(&h);
             // The name is written straight into the definition, past the check that insertTable
             // makes. Validation must then search up to and including slot 9, the highest in use,
             // to find the clash.
             d->tableDefs(1)->setTableNameA("t9");
             addField(d, 1, "a", ft_integer, 2);
         },
         5},
    };
    for (const validationCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            // A fresh catalogue for each case keeps slots and status from leaking into the next.
            // It has no schema table behind it, so the status of the update below shows the
            // validation result.
            memCatalogue m;
            tabledef h = header(1, "t1");
            m.def->insertTable(&h);
            BOOST_REQUIRE(m.def->stat() == 0);
            c.build(m.def);
            BOOST_TEST(m.def->validateTableDef(1) == c.expected);
            // The update runs the same validation and leaves its code in stat, so both ways of
            // asking must agree.
            m.def->updateTableDef(1);
            BOOST_TEST(m.def->stat() == c.expected);
        }
    }
}

BOOST_AUTO_TEST_CASE(insert_table_refusals)
{
    engines({"local"});
    memCatalogue m;
    tabledef a = header(1, "a");
    m.def->insertTable(&a);
    BOOST_TEST(m.def->stat() == 0);
    // Number and name must each be unique: the same number under a new name and the same name
    // under a new number both give 5.
    tabledef same = header(1, "b");
    m.def->insertTable(&same);
    BOOST_TEST(m.def->stat() == 5);
    tabledef sameName = header(2, "a");
    m.def->insertTable(&sameName);
    BOOST_TEST(m.def->stat() == 5);
    // 512 is the highest slot, so 513 is refused before anything is stored.
    tabledef high = header(513, "c");
    m.def->insertTable(&high);
    BOOST_TEST(m.def->stat() == -10);
    tabledef wide = header(3, "d");
    // The field count in the header is checked on insertion, although no fields come with it.
    wide.fieldCount = 513;
    m.def->insertTable(&wide);
    BOOST_TEST(m.def->stat() == -23);
    // Refused headers leave no trace: the count stays 1 even after tries with the numbers 2, 3 and
    // 513.
    BOOST_TEST(m.def->tableCount() == 1);
    m.def->deleteTable(4);
    BOOST_TEST(m.def->stat() == -21);
}

/* ----- fields and keys ----------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(field_and_key_edits)
{
    engines({"local"});
    memCatalogue m;
    dbdef* d = m.def;
    tabledef h = header(1, "t");
    // Set on the table before any field exists, because an inserted field takes its charset from
    // the table.
    h.charsetIdx = mysql::CHARSET_UTF8;
    d->insertTable(&h);
    addField(d, 1, "a", ft_integer, 2);
    addField(d, 1, "c", ft_integer, 2);
    // The key covers field 1, which is "c" at this point.
    addKey(d, 1, {1});
    // a field in front of the key's field renumbers the key
    fielddef* b = d->insertField(1, 1);
    BOOST_REQUIRE(b);
    BOOST_TEST(b->charsetIdx == mysql::CHARSET_UTF8);
    BOOST_TEST(b->padCharOptions == 5);
    b->setNameA("b");
    b->type = ft_integer;
    b->len = 2;
    tabledef* td = d->tableDefs(1);
    BOOST_TEST(td->fieldCount == 3);
    // "c" moved from index 1 to 2 and the segment moved with it. Had it stayed at 1, the key would
    // now cover the new field "b".
    BOOST_TEST(td->keyDefs()[0].segments[0].fieldNum == 2);
    BOOST_TEST(d->findKeynumByFieldNum(1, 2) == 0);
    BOOST_TEST(d->fieldNumByName(1, _T("c")) == 2);
    // a key's field cannot go; another one can
    d->deleteField(1, 2);
    // Field 2 is the key's "c", so the deletion is refused with -9 and the fields stay as they
    // are.
    BOOST_TEST(d->stat() == -9);
    // Taking out "a" shifts "b" to 0 and "c" to 1, and the key segment drops from 2 to 1 to keep
    // following "c".
    d->deleteField(1, 0);
    BOOST_TEST(d->stat() == 0);
    td = d->tableDefs(1);
    BOOST_TEST(td->fieldCount == 2);
    BOOST_TEST(td->keyDefs()[0].segments[0].fieldNum == 1);
    BOOST_TEST(std::string(td->fieldDefs()[0].nameA()) == "b");
    // a definition in use is not changed
    td->inUse = 1;
    BOOST_TEST(!d->insertField(1, 0));
    td->inUse = 0;
}

BOOST_AUTO_TEST_CASE(deleting_keys_resets_key_numbers)
{
    engines({"local"});
    // Deleting key 0 of three leaves keys 0 and 1, so primary number 2 is out of range and becomes
    // 255, meaning none. With four keys, 0 to 2 remain and the number 2 is kept. The parent number
    // named the deleted key itself and is cleared in both cases.
    for (int keys : {3, 4})
    {
        BOOST_TEST_CONTEXT(keys << " keys")
        {
            memCatalogue m;
            tabledef h = header(1, "t");
            m.def->insertTable(&h);
            addField(m.def, 1, "a", ft_integer, 2);
            for (int k = 0; k < keys; ++k) addKey(m.def, 1, {0});
            tabledef* td = m.def->tableDefs(1);
            td->primaryKeyNum = 2;
            td->parentKeyNum = 0;
            m.def->deleteKey(1, 0);
            td = m.def->tableDefs(1);
            BOOST_TEST(td->keyCount == keys - 1);
            BOOST_TEST(td->primaryKeyNum == (keys == 3 ? 255 : 2));
            BOOST_TEST(td->parentKeyNum == 255);
        }
    }
}

BOOST_AUTO_TEST_CASE(backup_slot)
{
    engines({"local"});
    memCatalogue m;
    dbdef* d = m.def;
    tabledef h = header(1, "t");
    d->insertTable(&h);
    addField(d, 1, "a", ft_integer, 2);
    BOOST_TEST(!d->tableDefs(512));
    // True means the table differs from the backup, and having no backup counts as different. The
    // answer turns false right after pushBackup and true again once a length or the field count
    // changes.
    BOOST_TEST(d->compAsBackup(1));
    d->pushBackup(1);
    BOOST_REQUIRE(d->tableDefs(512));
    BOOST_TEST(d->tableDefs(512)->inUse == 0);
    BOOST_TEST(!d->compAsBackup(1));
    // A table number without a definition has nothing to compare and gives false.
    BOOST_TEST(!d->compAsBackup(2));
    d->tableDefs(1)->fieldDefs()[0].len = 4;
    BOOST_TEST(d->compAsBackup(1));
    addField(d, 1, "b", ft_integer, 2);
    BOOST_TEST(d->compAsBackup(1));
    // The use count belongs to the live definition, not to its contents. popBackup restores the
    // field list and lengths but keeps this 2 instead of the 0 held in the backup.
    d->tableDefs(1)->inUse = 2;
    d->popBackup(1);
    // Fetched again after popBackup, since restoring may replace the definition.
    tabledef* td = d->tableDefs(1);
    BOOST_TEST(td->fieldCount == 1);
    BOOST_TEST(+td->fieldDefs()[0].len == 2);
    BOOST_TEST(td->inUse == 2);
    td->inUse = 0;
    // a table numbered 512 and the backup exclude each other
    tabledef last = header(512, "last");
    d->insertTable(&last);
    BOOST_TEST(d->stat() == 5);
}

/* ----- stored images ---------------------------------------------------------------------------------- */

std::vector<unsigned char> image(const tabledef& h, std::initializer_list<std::pair<unsigned char, unsigned short>> fields)
{
    // A stored image is the 388-byte header followed by 124 bytes for each field, here without
    // keys: one field makes 512 bytes, two make 636.
    std::vector<unsigned char> img(388 + 124 * fields.size());
    // Works on a copy so that the caller's header keeps its own field count.
    tabledef copy = h;
    copy.fieldCount = (uint16_t)fields.size();
    memcpy(img.data(), &copy, 388);
    int i = 0;
    for (auto& f : fields)
    {
        fielddef fd;
        char name[16];
        snprintf(name, sizeof(name), "f%d", i);
        fd.setNameA(name);
        fd.type = f.first;
        fd.len = f.second;
        // The index places this field behind the header and is then advanced, so the next field
        // gets both the next place and the next name.
        memcpy(img.data() + 388 + 124 * i++, &fd, 124);
    }
    return img;
}

BOOST_AUTO_TEST_CASE(stored_image_forms)
{
    // local engine: an odd page size becomes 2048
    {
        engines({"local"});
        memCatalogue m;
        // Number 0 leaves the choice to addSchemaImage, which takes a slot, returns its number
        // through n and writes it into the definition's id.
        tabledef h = header(0, "t");
        h.pageSize = 1000;
        auto img = image(h, {{ft_integer, 4}});
        short n = 0;
        BOOST_TEST(m.def->addSchemaImage((const tabledef*)img.data(), (unsigned short)img.size(), n));
        BOOST_TEST(n == 1);
        tabledef* td = m.def->tableDefs(1);
        BOOST_TEST(td->pageSize == 2048);
        BOOST_TEST(td->id == 1);
        // A local engine has no server schema to bring up to date, so the call ends with status
        // 41.
        m.def->synchronizeSeverSchema(1);
        BOOST_TEST(m.def->stat() == 41);
    }
    // server: a current image with 512 or 1024 preallocated pages is read as
    // it stands; the old form with its extra length is shifted
    engines({"server"});
    engineScript server("server");
    for (unsigned short pre : {512, 1024})
    {
        BOOST_TEST_CONTEXT("preAlloc " << pre)
        {
            memCatalogue m;
            tabledef h = header(0, "t");
            h.preAlloc = pre;
            // Two fields make 636 bytes, and the page size is then set to 632, size minus 4. That
            // is the very relation the old form's extra length has to its image, so the length
            // alone cannot tell the forms apart.
            auto img = image(h, {{ft_integer, 4}, {ft_float, 8}});
            ((tabledef*)img.data())->pageSize = (uint16_t)(img.size() - 4);
            short n = 0;
            m.def->addSchemaImage((const tabledef*)img.data(), (unsigned short)img.size(), n);
            tabledef* td = m.def->tableDefs(n);
            BOOST_TEST(td->preAlloc == pre);
            BOOST_TEST(td->fieldCount == 2);
            BOOST_TEST(td->fieldDefs()[1].type == ft_float);
        }
    }
    {
        memCatalogue m;
        tabledef h = header(0, "old");
        h.pageSize = 4096;
        h.preAlloc = 3;
        auto cur = image(h, {{ft_integer, 4}});
        // The old form has an extra two-byte length after the first two bytes. It holds the old
        // image's size minus 4: 512 + 2 - 4 = 510, stored low byte first as 0xFE, 0x01.
        std::vector<unsigned char> old(cur.begin(), cur.begin() + 2);
        uint16_t len = (uint16_t)(cur.size() + 2 - 4);
        old.push_back((unsigned char)(len & 0xFF));
        old.push_back((unsigned char)(len >> 8));
        old.insert(old.end(), cur.begin() + 2, cur.end());
        short n = 0;
        m.def->addSchemaImage((const tabledef*)old.data(), (unsigned short)old.size(), n);
        tabledef* td = m.def->tableDefs(n);
        // Page size and preallocation come out right only if all bytes behind the extra length are
        // moved down by two.
        BOOST_TEST(td->pageSize == 4096);
        BOOST_TEST(td->preAlloc == 3);
        BOOST_TEST(td->fieldCount == 1);
        BOOST_TEST(std::string(td->tableNameA()) == "old");
    }
}

BOOST_AUTO_TEST_CASE(file_specification_of_a_table)
{
    engines({"local"});
    memCatalogue m;
    dbdef* d = m.def;
    tabledef h = header(1, "t");
    h.pageSize = 4096;
    h.preAlloc = 7;
    h.fileFlags = 0x400;
    d->insertTable(&h);
    addField(d, 1, "a", ft_autoinc, 4);
    fielddef& b = addField(d, 1, "b", ft_integer, 2);
    b.nullValue = 0x20;
    addKey(d, 1, {0});
    addKey(d, 1, {0, 1}, 0x8);
    tabledef* td = d->tableDefs(1);
    td->keyDefs()[1].manualKeyNum = 5;
    // The fields were filled in directly, so positions and record length have to be worked out
    // before a specification is made: 4 + 2 = 6 bytes.
    td->calcReclordlen(false);
    // 16 bytes for the file and 16 for each segment. The keys have one and two segments, so the
    // total is 64 bytes.
    BOOST_TEST(d->fileSpecSize(1) == 16u + 3 * 16);
    // Filled with a non-zero pattern so that bytes which should be cleared, but were not written,
    // show up in the checks below.
    std::vector<unsigned char> buf(d->fileSpecSize(1), 0xEE);
    d->getFileSpec((fileSpec*)buf.data(), 1);
    const unsigned char* s = buf.data();
    BOOST_TEST((s[0] | s[1] << 8) == 6);
    BOOST_TEST((s[2] | s[3] << 8) == 4096);
    BOOST_TEST((s[4] | s[5] << 8) == 2);
    BOOST_TEST((s[10] | s[11] << 8) == 0x400);
    BOOST_TEST((s[14] | s[15] << 8) == 7);
    // key 0: the autoinc field alone keeps its type
    BOOST_TEST(s[16 + 10] == ft_autoinc);
    // key 1: two segments; autoinc becomes integer, null value with flag 8
    const unsigned char* k1 = s + 32;
    BOOST_TEST((k1[0] | k1[1] << 8) == 1);
    BOOST_TEST(k1[10] == ft_integer);
    BOOST_TEST(k1[14] == 5);
    const unsigned char* k2 = s + 48;
    // Positions in a specification count from 1, so the field behind the 4-byte autoinc field is
    // at 5.
    BOOST_TEST((k2[0] | k2[1] << 8) == 5);
    BOOST_TEST((k2[2] | k2[3] << 8) == 2);
    BOOST_TEST(k2[11] == 0x20);
    // Joining the bytes with OR gives 0 only if each of them was cleared.
    BOOST_TEST((k2[6] | k2[9] | k2[12] | k2[15]) == 0);
    d->getFileSpec((fileSpec*)buf.data(), 2);
    BOOST_TEST(d->stat() == -21);
}

/* ----- DDF dictionaries ------------------------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(ddf_records_encode_and_decode)
{
    engines({"local"});
    database* db = database::create();
    {
        fileDDF* f = new fileDDF(db);
        // The two bytes differ so that the record shows the order: low byte 2 first, then 1. The
        // flags do the same with 4 and 3.
        f->id = 0x0102;
        strcpy(f->name, "orders");
        strcpy(f->location, "orders.dat");
        f->flags = 0x0304;
        std::vector<unsigned char> r(97, 0xEE);
        f->toRecord(r.data());
        BOOST_TEST(r[0] == 2);
        BOOST_TEST(r[1] == 1);
        BOOST_TEST(std::string(r.begin() + 2, r.begin() + 22) == "orders              ");
        BOOST_TEST(std::string(r.begin() + 22, r.begin() + 32) == "orders.dat");
        // The location field runs from byte 22 to 85 and is filled up with spaces to its end, with
        // the flags right behind it.
        BOOST_TEST(r[85] == ' ');
        BOOST_TEST(r[86] == 4);
        BOOST_TEST(r[87] == 3);
        BOOST_TEST(std::all_of(r.begin() + 88, r.end(), [](unsigned char c) { return c == 0; }));
        fileDDF* g = new fileDDF(db);
        g->fromRecord(r.data());
        BOOST_TEST(g->id == 0x0102);
        // Decoding keeps the padding, so the name comes back with all 20 characters. Callers who
        // want it bare use ddfTrimmedText.
        BOOST_TEST(std::string(g->name) == "orders              ");
        BOOST_TEST(g->flags == 0x0304);
        g->release();
        f->release();
    }
    {
        fieldDDF* f = new fieldDDF(db);
        f->id = 58;
        f->fileId = 3;
        // Exactly 20 characters, the full width of the name field, so no padding separates the
        // name from the type byte at 24.
        strcpy(f->name, "a_very_long_field_na");
        f->type = 14;
        f->offset = 0x1234;
        f->size = 8;
        f->decimals = 2;
        std::vector<unsigned char> r(32, 0xEE);
        f->toRecord(r.data());
        const std::vector<unsigned char> expected = {58, 0, 3, 0, 'a', '_', 'v', 'e', 'r', 'y', '_',
                                                     'l', 'o', 'n', 'g', '_', 'f', 'i', 'e', 'l', 'd',
                                                     '_', 'n', 'a', 14, 0x34, 0x12, 8, 0, 2, 0, 0};
        BOOST_TEST(r == expected, boost::test_tools::per_element());
        f->release();
    }
    {
        indexDDF* x = new indexDDF(db);
        x->fileId = 1;
        x->fieldId = 2;
        x->keyNum = 3;
        x->segNum = 4;
        x->flags = 0x105;
        std::vector<unsigned char> r(10);
        x->toRecord(r.data());
        BOOST_TEST(r == (std::vector<unsigned char>{1, 0, 2, 0, 3, 0, 4, 0, 5, 1}),
                   boost::test_tools::per_element());
        x->release();
    }
    char out[32];
    ddfTrimmedText("name   ", 7, out, 20);
    BOOST_TEST(std::string(out) == "name");
    // The text is two characters of two bytes each. With a limit of 3 the second does not fit
    // whole, so it is dropped rather than cut in half.
    ddfTrimmedText("\xC3\xA9\xC3\xA9", 4, out, 3);
    BOOST_TEST(std::string(out) == "\xC3\xA9");
    db->release();
}

namespace
{

// The catalogue puts a backslash before the file names when it opens or creates them. The store
// must be filled under those names, while the address given to open has none.
const std::string DDF_DIR = "btrv:///data/ddf?dbfile=";

// Writes only the low byte of id and flags, so both must stay below 256. Name and location are
// copied unchecked and must fit in 20 and 64 bytes.
std::vector<unsigned char> fileRecord(uint16_t id, const char* name, const char* loc, uint16_t flags = 0)
{
    std::vector<unsigned char> r(97, 0);
    r[0] = (unsigned char)id;
    memset(r.data() + 2, ' ', 84);
    memcpy(r.data() + 2, name, strlen(name));
    memcpy(r.data() + 22, loc, strlen(loc));
    r[86] = (unsigned char)flags;
    return r;
}

// As for file records, only low bytes are written: ids, offset and size must stay below 256 and
// the name within 20 bytes.
std::vector<unsigned char> fieldRecord(uint16_t id, uint16_t file, const char* name, uint8_t type,
                                       uint16_t offset, uint16_t size)
{
    std::vector<unsigned char> r(32, 0);
    r[0] = (unsigned char)id;
    r[2] = (unsigned char)file;
    memset(r.data() + 4, ' ', 20);
    memcpy(r.data() + 4, name, strlen(name));
    r[24] = type;
    r[25] = (unsigned char)offset;
    r[27] = (unsigned char)size;
    return r;
}

// The flags need both bytes, since 0x102 is used. The other four values are cut to their low byte.
std::vector<unsigned char> indexRecord(uint16_t file, uint16_t field, uint16_t key, uint16_t seg, uint16_t flags)
{
    return {(unsigned char)file, 0, (unsigned char)field, 0, (unsigned char)key, 0,
            (unsigned char)seg,  0, (unsigned char)(flags & 0xFF), (unsigned char)(flags >> 8)};
}

// A dictionary with one table: fields stored at offsets 10, 0 and 5, a
// null-indicator record at 4 and a key over the field at 0.
void fillDictionary(fileStore& s)
{
    s.add(DDF_DIR + "\\FILE.DDF");
    s.add(DDF_DIR + "\\FIELD.DDF");
    s.add(DDF_DIR + "\\INDEX.DDF");
    s.put(DDF_DIR + "\\FILE.DDF", fileRecord(4, "orders", "orders.dat"));
    s.put(DDF_DIR + "\\FIELD.DDF", fieldRecord(55, 4, "c", ft_logical, 10, 2));
    s.put(DDF_DIR + "\\FIELD.DDF", fieldRecord(56, 4, "a", ft_integer, 0, 4));
    s.put(DDF_DIR + "\\FIELD.DDF", fieldRecord(57, 4, "b", ft_string, 5, 5));
    s.put(DDF_DIR + "\\FIELD.DDF", fieldRecord(50, 4, "nul", ft_nullindicator, 4, 1));
    // An index record names its field by id, not by place. Id 56 is "a", which sorting by offset
    // makes field 0.
    s.put(DDF_DIR + "\\INDEX.DDF", indexRecord(4, 56, 0, 0, 0x102));
}

// Compares a single byte, which is enough for ids below 256. The file id is at byte 2 in a field
// record and at byte 0 in an index record.
size_t countFile(fileStore& s, const char* name, uint16_t fileId, int fileIdAt)
{
    size_t n = 0;
    for (auto& r : s.files[DDF_DIR + "\\" + name].records)
        if (r.second[fileIdAt] == fileId) ++n;
    return n;
}

} // namespace

BOOST_AUTO_TEST_CASE(ddf_dictionary_is_read_in_offset_order)
{
    engines({"local"});
    localDb l;
    fillDictionary(l.store);
    BOOST_REQUIRE(l.db->open(T((DDF_DIR + "FILE.DDF").c_str()).c_str(), 1, 0));
    dbdef* d = l.db->dbDef();
    // Tables are numbered from 1 in the catalogue whatever their dictionary id, and that id, 4, is
    // kept in ddfFileId for writing back.
    BOOST_TEST(d->tableCount() == 1);
    tabledef* td = d->tableDefs(1);
    BOOST_REQUIRE(td);
    BOOST_TEST(std::string(td->tableNameA()) == "orders");
    BOOST_TEST(std::string(td->fileNameA()) == "orders.dat");
    BOOST_TEST(td->ddfFileId == 4);
    BOOST_REQUIRE(td->fieldCount == 4);
    // Sorting by the offsets 0, 4, 5 and 10 gives this order. The indicator loses its stored name
    // "nul" and is given a generated one.
    const char* names[] = {"a", "NIS2", "b", "c"};
    const unsigned short pos[] = {0, 4, 5, 10};
    for (int i = 0; i < 4; ++i)
    {
        BOOST_TEST(std::string(td->fieldDefs()[i].nameA()) == names[i]);
        BOOST_TEST(td->fieldDefs()[i].pos == pos[i]);
    }
    BOOST_TEST(td->fieldDefs()[1].type == ft_nullindicator);
    BOOST_TEST(+td->fieldDefs()[1].len == 1);
    BOOST_TEST(td->keyCount == 1);
    BOOST_TEST(td->keyDefs()[0].segments[0].fieldNum == 0);
    BOOST_TEST(td->keyDefs()[0].segments[0].flags == 0x102);
    // The last field starts at 10 and is 2 long, so the record ends at 12.
    BOOST_TEST(td->fixedRecordLen == 12);
    BOOST_TEST(td->primaryKeyNum == 255);
}

BOOST_AUTO_TEST_CASE(ddf_dictionary_written_back)
{
    engines({"local"});
    localDb l;
    fillDictionary(l.store);
    BOOST_REQUIRE(l.db->open(T((DDF_DIR + "FILE.DDF").c_str()).c_str(), 1, 0));
    dbdef* d = l.db->dbDef();
    // Index 4 is behind the last of the four fields, so the existing ones and the key keep their
    // numbers.
    fielddef* fd = d->insertField(1, 4);
    BOOST_REQUIRE(fd);
    fd->setNameA("d");
    fd->type = ft_integer;
    fd->len = 2;
    d->tableDefs(1)->fileFlags = 2;
    l.e.clearCalls();
    d->updateTableDef(1, true);
    BOOST_TEST(d->stat() == 0);
    auto ops = l.e.ops();
    BOOST_TEST(ops.front() == 0);
    // The three files are changed within one transaction: 219 begins it, 20 ends it and 21, which
    // must not occur here, aborts it.
    BOOST_TEST(std::count(ops.begin(), ops.end(), (unsigned short)219) == 1);
    BOOST_TEST(std::count(ops.begin(), ops.end(), (unsigned short)20) == 1);
    BOOST_TEST(std::count(ops.begin(), ops.end(), (unsigned short)21) == 0);
    // fields without an id get the next ones (the null indicator, then the
    // new field); the logical field is written as 14; offsets are the
    // running sums; flags 0 with ddfCompat
    BOOST_TEST(d->tableDefs(1)->fieldDefs()[1].ddfFieldId == 58);
    BOOST_TEST(d->tableDefs(1)->fieldDefs()[4].ddfFieldId == 59);
    // Keyed by the full 20 bytes of the name, padding included, so lookups need the trailing
    // spaces.
    std::map<std::string, std::vector<unsigned char>> byName;
    for (auto& r : l.store.files[DDF_DIR + "\\FIELD.DDF"].records)
        byName[std::string((const char*)r.second.data() + 4, 20)] = r.second;
    // Five records for five fields: the old ones were replaced, not added to.
    BOOST_TEST(byName.size() == 5u);
    BOOST_TEST(byName["c                   "][24] == ft_uinteger);
    // The lengths before "d" are 4, 1, 5 and 2, which add up to 12.
    BOOST_TEST(byName["d                   "][25] == 12);
    BOOST_TEST(byName["d                   "][0] == 59);
    BOOST_TEST(byName["NIS2                "][24] == ft_nullindicator);
    auto& file = l.store.files[DDF_DIR + "\\FILE.DDF"].records;
    BOOST_TEST(file.size() == 1u);
    BOOST_TEST(file.begin()->second[86] == 0);
    BOOST_TEST(countFile(l.store, "INDEX.DDF", 4, 0) == 1u);

    // a write that fails in FIELD.DDF reports that status and rolls back
    l.store.failures[{2, "FIELD.DDF"}] = {5};
    l.e.clearCalls();
    d->updateTableDef(1, true);
    BOOST_TEST(d->stat() == 5);
    ops = l.e.ops();
    BOOST_TEST(std::count(ops.begin(), ops.end(), (unsigned short)21) == 1);
    BOOST_TEST(std::count(ops.begin(), ops.end(), (unsigned short)20) == 0);

    // deleting removes the table's records from all three files
    d->deleteTable(1);
    BOOST_TEST(d->stat() == 0);
    BOOST_TEST(l.store.files[DDF_DIR + "\\FILE.DDF"].records.empty());
    // Field and index records are matched by the dictionary's file id 4, not by the catalogue
    // number 1.
    BOOST_TEST(countFile(l.store, "FIELD.DDF", 4, 2) == 0u);
    BOOST_TEST(countFile(l.store, "INDEX.DDF", 4, 0) == 0u);
}

BOOST_AUTO_TEST_CASE(ddf_dictionary_failures)
{
    engines({"local"});
    {
        // a missing FIELD.DDF ends the open with its status
        localDb l;
        l.store.add(DDF_DIR + "\\FILE.DDF");
        l.store.add(DDF_DIR + "\\INDEX.DDF");
        BOOST_TEST(!l.db->open(T((DDF_DIR + "FILE.DDF").c_str()).c_str(), 1, 0));
        BOOST_TEST(l.db->stat() == 12);
    }
    {
        // a read error in the middle is reported, not taken for the end
        localDb l;
        fillDictionary(l.store);
        // Operation 6 steps to the next record. Taken for the end of the file, this failure would
        // leave a table with some of its fields missing.
        l.store.failures[{6, "FIELD.DDF"}] = {2};
        BOOST_TEST(!l.db->open(T((DDF_DIR + "FILE.DDF").c_str()).c_str(), 1, 0));
        BOOST_TEST(l.db->stat() == 2);
    }
    {
        // creating: the three files with their specifications
        localDb l;
        l.db->create(T((DDF_DIR + "FILE.DDF").c_str()).c_str(), 1);
        BOOST_TEST(l.db->stat() == 0);
        auto calls = l.e.calls();
        BOOST_REQUIRE(calls.size() == 3u);
        const char* names[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};
        const int recLens[] = {97, 32, 10};
        const int keys[] = {2, 5, 3};
        for (int i = 0; i < 3; ++i)
        {
            BOOST_TEST(calls[i].op == 14);
            BOOST_TEST(calls[i].datalen == 412u);
            BOOST_TEST(std::string(calls[i].key.begin(), calls[i].key.end()) == DDF_DIR + "\\" + names[i]);
            BOOST_TEST((calls[i].data[0] | calls[i].data[1] << 8) == recLens[i]);
            BOOST_TEST(calls[i].data[4] == keys[i]);
        }
        // FIELD.DDF key 4: three segments, the second at position 26
        const unsigned char* seg = calls[1].data.data() + 16 + 16 * 6;
        BOOST_TEST((seg[0] | seg[1] << 8) == 26);
        BOOST_TEST((seg[4] | seg[5] << 8) == 0x117);
    }
}
