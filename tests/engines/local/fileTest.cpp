#include "localEngineFixture.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace localtest;
namespace fs = boost::filesystem;

namespace
{

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct folder
{
    testsupport::tempDir dir{"qmlocal"};
    dbHandle db;
    std::string file(const char* name) const { return dir.path() + "/" + name; }
};

std::vector<int> ids(recTable* t, int key = 0)
{
    t->setKeyNum((char)key);
    short end = 0;
    return collect(t, [&] { t->seekFirst(); }, [&] { t->seekNext(); }, end);
}

std::vector<unsigned char> oneKeySpec(unsigned short recordLen, unsigned short pos, unsigned short len,
                                      unsigned short flags, unsigned char type)
{
    std::vector<unsigned char> b(32, 0);
    fileSpec* s = (fileSpec*)b.data();
    s->recLen = recordLen;
    s->pageSize = 4096;
    s->indexCount = 1;
    keySpec* seg = s->keySpecs;
    seg->keyPos = pos;
    seg->keyLen = len;
    seg->keyFlags = flags;
    seg->keyType = type;
    return b;
}

// A key change made by another process: the test binary again, told by
// the environment what to change ("drop" key 1, or "create" key 5 on grp,
// then the file's path); its exit status is the engine's answer.
const char* KEY_CHANGE_ENV = "QMLOCAL_TEST_KEY_CHANGE";

void changeKeyForParent(const std::string& order)
{
    const size_t colon = order.find(':');
    const std::string what = order.substr(0, colon), path = order.substr(colon + 1);
    dbHandle db;
    tableRef t(db.get(), sizeof(person));
    short st = openFile(t.t, path);
    if (!st && what == "drop")
    {
        t->setKeyNum(1);
        t->dropIndex(false);
        st = t->stat();
    }
    else if (!st)
    {
        std::vector<unsigned char> seg =
            oneKeySpec(0, 21, 2, SEG_EXT | SEG_DUPLICATES | SEG_CHANGEABLE, ft_uinteger);
        unsigned int len = 16;
        unsigned char key[255];
        st = t->call(31, seg.data() + 16, len, key, sizeof(key), (char)(0x80 | 5));
    }
    t->close();
    _exit(st > 0 && st < 256 ? st : (st ? 255 : 0));
}

struct keyChanger
{
    keyChanger()
    {
        if (const char* order = getenv(KEY_CHANGE_ENV)) changeKeyForParent(order);
    }
};

// The engine's answer in the other process.
int changeKeyInAnotherProcess(const std::string& what, const std::string& path)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(std::string(KEY_CHANGE_ENV) + "=" + what + ":" + path);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char arg0[] = "key-changer";
    char* argv[] = {arg0, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

BOOST_TEST_GLOBAL_FIXTURE(keyChanger);

BOOST_AUTO_TEST_SUITE(files)

BOOST_AUTO_TEST_CASE(create_open_and_replace)
{
    folder f;
    const std::string path = f.file("t.dat");
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    BOOST_TEST(fs::file_size(path) == 48u);   // a descriptor; the data live in the folder's store
    tableRef t(f.db.get(), sizeof(person));
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    BOOST_REQUIRE(insert(t.t, makePerson(1, "a", 0, 1)) == 0);
    BOOST_TEST(createFile(f.db.get(), path, peopleSpec(), -1) == 59);
    BOOST_TEST(createFile(f.db.get(), path, peopleSpec()) == 85);   // open: not replaced
    t->close();
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    BOOST_TEST(t->recordCount() == 0u);

    // Files of others are never replaced; missing files and folders.
    writeAll(f.file("notes.txt"), "keep me");
    BOOST_TEST(createFile(f.db.get(), f.file("notes.txt"), peopleSpec()) == 59);
    BOOST_TEST(readAll(f.file("notes.txt")) == "keep me");
    BOOST_TEST(createFile(f.db.get(), f.file("no/such/x.dat"), peopleSpec()) == 12);
    tableRef u(f.db.get(), sizeof(person));
    BOOST_TEST(openFile(u.t, f.file("missing.dat")) == 12);
    BOOST_TEST(openFile(u.t, f.file("notes.txt")) == 30);
    BOOST_TEST(createFile(f.db.get(), f.file(".qmlocal"), peopleSpec()) == 11);

    // Backslashes separate folders as slashes do.
    std::string back = path;
    std::replace(back.begin(), back.end(), '/', '\\');
    BOOST_TEST(openFile(u.t, back) == 0);
}

BOOST_AUTO_TEST_CASE(damaged_files_give_statuses)
{
    folder f;
    const std::string path = f.file("t.dat");
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    {
        tableRef t(f.db.get(), sizeof(person));
        BOOST_REQUIRE(openFile(t.t, path) == 0);
        BOOST_REQUIRE(insert(t.t, makePerson(1, "a", 0, 1)) == 0);
    }
    const std::string desc = readAll(path);
    tableRef t(f.db.get(), sizeof(person));
    std::mt19937 rng(3);
    std::string noise(48, '\0');
    for (char& c : noise) c = (char)rng();
    std::string flipped = desc;
    flipped[33] ^= 1;
    for (const std::string& bytes : {desc.substr(0, 20), desc + "x", noise, flipped, std::string()})
    {
        writeAll(path, bytes);
        BOOST_TEST(openFile(t.t, path) == 30);
    }
    writeAll(path, desc);
    BOOST_TEST(openFile(t.t, path) == 0);
    t->close();

    // The descriptor in a folder without its store, or with another store.
    folder g;
    writeAll(g.file("t.dat"), desc);
    BOOST_TEST(openFile(t.t, g.file("t.dat")) == 12);
    BOOST_REQUIRE(createFile(g.db.get(), g.file("other.dat"), peopleSpec()) == 0);
    BOOST_TEST(openFile(t.t, g.file("t.dat")) == 30);
    dbHandle db;
    db->dropTable(T(g.file("t.dat").c_str()).c_str());   // a stray descriptor can be dropped
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(!fs::exists(g.file("t.dat")));

    // A damaged or truncated store.
    const std::string store = readAll(f.file(".qmlocal"));
    for (const std::string& bytes : {store.substr(0, 100), noise + noise + noise})
    {
        folder h;
        writeAll(h.file("t.dat"), desc);
        writeAll(h.file(".qmlocal"), bytes);
        BOOST_TEST(openFile(t.t, h.file("t.dat")) == 30);
    }
}

namespace
{

// Writes the folder's store over in place: the store stays open in this
// process and sees the change at once.
void rewriteStore(const folder& f, const std::string& bytes)
{
    std::fstream out(f.file(".qmlocal"), std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Replaces every occurrence of from in the folder's store by to; the number
// of places changed.
int patchStore(const folder& f, const std::string& from, const std::string& to)
{
    std::string bytes = readAll(f.file(".qmlocal"));
    int n = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++n)
        bytes.replace(at, to.size(), to);
    rewriteStore(f, bytes);
    return n;
}

std::string le32(uint32_t v) { return std::string((const char*)&v, 4); }
std::string le16(uint16_t v) { return std::string((const char*)&v, 2); }

// A people file whose records have the ids given, each record under a name
// of its own.
void fill(const folder& f, const std::vector<int>& ids)
{
    BOOST_REQUIRE(createFile(f.db.get(), f.file("t.dat"), peopleSpec()) == 0);
    tableRef t(f.db.get(), sizeof(person));
    BOOST_REQUIRE(openFile(t.t, f.file("t.dat")) == 0);
    for (int id : ids)
        BOOST_REQUIRE(insert(t.t, makePerson(id, ("n" + std::to_string(id)).c_str(), 1, 1)) == 0);
}

} // namespace

BOOST_AUTO_TEST_CASE(damaged_stores_end_reads_with_a_status)
{
    const int a = 0x7A6B0001, b = 0x7A6B0002, c = 0x7A6B0003, z = 0x7A6B0009;
    {
        // An index entry of key 0 changed in place: the order b < c no longer
        // holds (z stands before c). The entry is the 4-byte key value with
        // its 4-byte position, behind LMDB's node head (sizes and flags).
        folder f;
        fill(f, {a, b, c});
        const std::string head = le16(4) + le16(0) + le16(0) + le16(4);
        BOOST_REQUIRE(patchStore(f, head + le32(b), head + le32(z)) > 0);
        tableRef t(f.db.get(), sizeof(person));
        BOOST_REQUIRE(openFile(t.t, f.file("t.dat")) == 0);
        std::vector<int> seen;
        t->setKeyNum(0);
        for (t->seekFirst(); t->stat() == 0 && seen.size() < 10; t->seekNext())
            seen.push_back(current(t.t).id);
        BOOST_TEST(t->stat() == 2);
        BOOST_TEST(seen == (std::vector<int>{a, b}), boost::test_tools::per_element());

        // An extended read over the key ends the same way, within a call or
        // at the start of the next one.
        std::vector<unsigned char> rq = {0, 0, 'E', 'G', 0, 0, 0, 0, 1, 0, 1, 0, sizeof(person), 0, 0, 0};
        rq[0] = (unsigned char)rq.size();
        for (unsigned int rows : {1u, 5u})
        {
            BOOST_TEST_CONTEXT(rows << " rows a call")
            {
                rq[8] = (unsigned char)rows;
                t->seekFirst();
                short st = 0;
                for (int call = 0; call < 10 && st == 0; ++call)
                {
                    std::vector<unsigned char> buf(1000);
                    memcpy(buf.data(), rq.data(), rq.size());
                    unsigned int len = (unsigned int)buf.size();
                    st = t->call(36, buf.data(), len, t->key, sizeof(t->key), 0);
                }
                BOOST_TEST(st == 2);
            }
        }
    }
    {
        // A stored record cut to 10 bytes of its 24 (the size in its node head).
        folder f;
        fill(f, {a, b});
        const person p = makePerson(b, ("n" + std::to_string(b)).c_str(), 1, 1);
        const std::string image((const char*)&p, sizeof(p));
        std::string store = readAll(f.file(".qmlocal"));
        int patched = 0;
        for (size_t at = store.find(image); at != std::string::npos; at = store.find(image, at + 1))
            for (size_t header = 8; header < 200 && header + 12 <= at; header += 4)
            {
                const size_t node = at - header - 12;
                if (store.compare(node, 2, le16((uint16_t)(header + sizeof(p)))) == 0 &&
                    store.compare(node + 6, 2, le16(4)) == 0)
                {
                    store.replace(node, 2, le16((uint16_t)(header + 10)));
                    ++patched;
                }
            }
        BOOST_REQUIRE(patched > 0);
        rewriteStore(f, store);
        tableRef t(f.db.get(), sizeof(person));
        BOOST_REQUIRE(openFile(t.t, f.file("t.dat")) == 0);
        put(t.t, makePerson(b, "", 0, 0));
        t->setKeyNum(0);
        memcpy(t->key, &b, 4);
        t->sendKeyLen = 4;
        t->seek();
        BOOST_TEST(t->stat() == 2);
        t->stepFirst();
        BOOST_TEST(t->stat() == 0);
        t->stepNext();
        BOOST_TEST(t->stat() == 2);
    }
    {
        // A store cut short behind its meta pages, before its last page.
        folder f;
        std::vector<int> many;
        for (int i = 1; i <= 400; ++i) many.push_back(i);
        fill(f, many);
        const std::string store = readAll(f.file(".qmlocal"));
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        BOOST_REQUIRE(store.size() > 6 * page);
        for (size_t keep : {3 * page, store.size() - page})
        {
            BOOST_TEST_CONTEXT(keep << " of " << store.size() << " bytes")
            {
                folder h;
                writeAll(h.file("t.dat"), readAll(f.file("t.dat")));
                writeAll(h.file(".qmlocal"), store.substr(0, keep));
                tableRef t(h.db.get(), sizeof(person));
                BOOST_TEST(openFile(t.t, h.file("t.dat")) == 30);
            }
        }
    }
}

// A file of 240 integer ids (key 0) whose store has the first leaf page of
// key 0 marked as a page of fixed-size keys (damagedStores/
// keyPageWithoutValues): LMDB then answers reads on that page without their
// values, leaving a value as an earlier read left it, or as it was never set.
// Reads by key that come to that page end with status 2; a physical read and
// a read into the key's other page still read their records.
BOOST_AUTO_TEST_CASE(reads_of_a_key_page_without_values_end_with_a_status)
{
    const std::string from = testsupport::sourceDir() + "/tests/engines/local/damagedStores/keyPageWithoutValues/";
    folder f;
    writeAll(f.file("t.dat"), readAll(from + "t.dat"));
    writeAll(f.file(".qmlocal"), readAll(from + "qmlocal"));
    tableRef t(f.db.get(), 4);
    BOOST_REQUIRE(openFile(t.t, f.file("t.dat")) == 0);
    auto id = [&] {
        int32_t v = 0;
        memcpy(&v, t->rec(), sizeof(v));
        return v;
    };
    struct percentageCase
    {
        int key;
        int percent;
        short status;
        int32_t id;
    };
    const percentageCase cases[] = {
        {0, 7500, 2, 0},     // back from the key's last entry into the damaged page
        {0, 2500, 2, 0},     // forward from its first entry
        {0, 10000, 0, 240},  // in the key's other page
        {-1, 7500, 0, 181},
    };
    for (const percentageCase& c : cases)
    {
        BOOST_TEST_CONTEXT("key " << c.key << " at " << c.percent)
        {
            t->setKeyNum((char)c.key);
            t->seekByPercentage(c.percent);
            BOOST_TEST(t->stat() == c.status);
            if (c.status == 0) BOOST_TEST(id() == c.id);
        }
    }
    // The percentage of a record in the damaged page, by key 0.
    t->setKeyNum(-1);
    t->seekByPercentage(2500);
    BOOST_REQUIRE(t->stat() == 0);
    t->setKeyNum(0);
    t->getPercentage();
    BOOST_TEST(t->stat() == 2);
    t->seekFirst();
    BOOST_TEST(t->stat() == 2);
}

BOOST_AUTO_TEST_CASE(drop_rename_and_swap)
{
    folder f;
    const std::string a = f.file("a.dat"), b = f.file("b.dat"), c = f.file("c.dat");
    BOOST_REQUIRE(createFile(f.db.get(), a, peopleSpec()) == 0);
    BOOST_REQUIRE(createFile(f.db.get(), b, peopleSpec()) == 0);
    {
        tableRef t(f.db.get(), sizeof(person));
        BOOST_REQUIRE(openFile(t.t, a) == 0);
        BOOST_REQUIRE(insert(t.t, makePerson(1, "in a", 0, 1)) == 0);
        f.db->dropTable(T(a.c_str()).c_str());
        BOOST_TEST(f.db->stat() == 85);   // open
        f.db->rename(T(a.c_str()).c_str(), T(c.c_str()).c_str());
        BOOST_TEST(f.db->stat() == 85);
    }
    tableRef t(f.db.get(), sizeof(person));

    f.db->swapTablename(T(a.c_str()).c_str(), T(b.c_str()).c_str());
    BOOST_TEST(f.db->stat() == 0);
    BOOST_REQUIRE(openFile(t.t, b) == 0);
    BOOST_TEST(ids(t.t) == std::vector<int>({1}));
    t->close();
    BOOST_REQUIRE(openFile(t.t, a) == 0);
    BOOST_TEST(t->recordCount() == 0u);
    t->close();

    f.db->rename(T(b.c_str()).c_str(), T(c.c_str()).c_str());
    BOOST_TEST(f.db->stat() == 0);
    BOOST_TEST(openFile(t.t, b) == 12);
    BOOST_REQUIRE(openFile(t.t, c) == 0);
    BOOST_TEST(ids(t.t) == std::vector<int>({1}));
    t->close();
    f.db->rename(T(c.c_str()).c_str(), T(a.c_str()).c_str());
    BOOST_TEST(f.db->stat() == 59);
    folder g;
    f.db->rename(T(c.c_str()).c_str(), T(g.file("c.dat").c_str()).c_str());
    BOOST_TEST(f.db->stat() == 41);   // the data stay in their folder's store

    f.db->dropTable(T(c.c_str()).c_str());
    BOOST_TEST(f.db->stat() == 0);
    BOOST_TEST(!fs::exists(c));
    BOOST_TEST(openFile(t.t, c) == 12);
    f.db->dropTable(T(c.c_str()).c_str());
    BOOST_TEST(f.db->stat() == 12);
    // The folder keeps only the store's files and the remaining descriptor.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(f.dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    BOOST_TEST(names == std::vector<std::string>({".qmlocal", ".qmlocal-lock", ".qmlocal-wlock", "a.dat"}),
               boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(statistics_version_and_directory)
{
    folder f;
    const std::string path = f.file("t.dat");
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    tableRef t(f.db.get(), sizeof(person));
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    for (int id = 1; id <= 5; ++id) BOOST_REQUIRE(insert(t.t, makePerson(id, "s", 0, 1)) == 0);
    BOOST_TEST(t->recordCount() == 5u);
    BOOST_TEST(t->recordLength() == sizeof(person));
    // The answer describes the file as its specification did.
    std::vector<unsigned char> spec = peopleSpec();
    std::vector<unsigned char> stat(1920);
    t->stats(stat.data(), (unsigned int)stat.size(), false);
    BOOST_REQUIRE(t->stat() == 0);
    const fileSpec* s = (const fileSpec*)stat.data();
    BOOST_TEST(s->indexCount == 4);
    BOOST_TEST(+s->reserved1 == 5u);   // the number of records
    for (unsigned int i = 0; i < 5; ++i)
    {
        const keySpec& want = ((const fileSpec*)spec.data())->keySpecs[i];
        const keySpec& got = s->keySpecs[i];
        BOOST_TEST(got.keyPos == want.keyPos);
        BOOST_TEST(got.keyLen == want.keyLen);
        BOOST_TEST(got.keyFlags == want.keyFlags);
        BOOST_TEST(got.keyType == want.keyType);
    }
    std::vector<unsigned char> small(40);
    t->stats(small.data(), (unsigned int)small.size(), false);
    BOOST_TEST(t->stat() == 22);

    btrVersions v;
    memset(&v, 0xEE, sizeof(v));
    f.db->getBtrVersion(&v);
    BOOST_TEST(f.db->stat() == 0);
    BOOST_TEST(v.versions[0].majorVersion >= 9);
    BOOST_TEST(+v.versions[1].majorVersion >= 9);
    BOOST_TEST(v.versions[2].majorVersion == 0);   // a local path has no server
    BOOST_TEST(f.db->useLongFilename());

    _TCHAR dirText[129];
    f.db->readDatabaseDirectory(dirText, 128);
    char cwd[4096];
    BOOST_REQUIRE(getcwd(cwd, sizeof(cwd)));
    if (strlen(cwd) < 128)
    {
        BOOST_TEST(f.db->stat() == 0);
        BOOST_TEST(testsupport::U8(dirText) == std::string(cwd));
    }
    else
        BOOST_TEST(f.db->stat() == 21);   // longer than the key buffer
}

BOOST_AUTO_TEST_CASE(owner_names)
{
    folder f;
    const std::string path = f.file("t.dat");
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    const char* secret = "Zq7secret";
    {
        tableRef t(f.db.get(), sizeof(person));
        BOOST_REQUIRE(openFile(t.t, path) == 0);
        t->setOwnerName(T(secret).c_str(), 0);
        BOOST_TEST(t->stat() == 0);
        t->setOwnerName(T("other").c_str(), 0);
        BOOST_TEST(t->stat() == 50);
        BOOST_REQUIRE(insert(t.t, makePerson(1, "o", 0, 1)) == 0);
    }
    tableRef t(f.db.get(), sizeof(person));
    BOOST_TEST(openFile(t.t, path) == 51);
    BOOST_TEST(openFile(t.t, path, 0, "wrong") == 51);
    BOOST_REQUIRE(openFile(t.t, path, 0, secret) == 0);
    // Read access without the name.
    t->clearOwnerName();
    BOOST_TEST(t->stat() == 0);
    t->setOwnerName(T(secret).c_str(), 1);
    BOOST_TEST(t->stat() == 0);
    t->close();
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    BOOST_TEST(ids(t.t) == std::vector<int>({1}));
    BOOST_TEST(insert(t.t, makePerson(2, "o", 0, 1)) == 46);
    t->clearOwnerName();
    BOOST_TEST(t->stat() == 51);
    t->close();

    // No file of the folder holds the name in the clear.
    for (const fs::directory_entry& e : fs::directory_iterator(f.dir.path()))
        BOOST_TEST(readAll(e.path().string()).find(secret) == std::string::npos, e.path().string());
}

BOOST_AUTO_TEST_CASE(indexes_made_and_dropped)
{
    folder f;
    const std::string path = f.file("t.dat");
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    tableRef t(f.db.get(), sizeof(person));
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    const int grp[] = {2, 0, 1, 0, 2, 1};
    for (int id = 1; id <= 6; ++id)
        BOOST_REQUIRE(insert(t.t, makePerson(id, id % 2 ? "odd" : "even", (uint16_t)grp[id - 1], 1)) == 0);

    // Key 5 on grp with duplicates, over the records that are there.
    std::vector<unsigned char> seg = oneKeySpec(0, 21, 2, SEG_EXT | SEG_DUPLICATES | SEG_CHANGEABLE, ft_uinteger);
    unsigned int len = 16;
    unsigned char key[255];
    BOOST_TEST(t->call(31, seg.data() + 16, len, key, sizeof(key), (char)(0x80 | 5)) == 0);
    BOOST_TEST(ids(t.t, 5) == std::vector<int>({2, 4, 3, 6, 1, 5}), boost::test_tools::per_element());
    // A unique key over duplicate names is refused and leaves no key behind.
    seg = oneKeySpec(0, 5, 16, SEG_EXT, ft_string);
    len = 16;
    BOOST_TEST(t->call(31, seg.data() + 16, len, key, sizeof(key), (char)(0x80 | 6)) == 5);
    t->setKeyNum(6);
    t->seekFirst();
    BOOST_TEST(t->stat() == 6);

    // Writes keep every key, the new one included.
    t->setKeyNum(0);
    int32_t id = 1;
    memcpy(t->key, &id, 4);
    t->sendKeyLen = 4;
    t->seek();
    person p = current(t.t);
    p.grp = 0;
    put(t.t, p);
    t->update();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(ids(t.t, 5) == std::vector<int>({2, 4, 1, 3, 6, 5}), boost::test_tools::per_element());

    // Dropping key 1 renumbers the keys above it.
    t->setKeyNum(1);
    t->dropIndex(false);
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(ids(t.t, 4) == std::vector<int>({2, 4, 1, 3, 6, 5}), boost::test_tools::per_element());
    t->setKeyNum(5);
    t->seekFirst();
    BOOST_TEST(t->stat() == 6);
    BOOST_TEST(ids(t.t, 1).size() == 6u);    // the old key 2
    t->setKeyNum(4);
    t->dropIndex(false);
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(ids(t.t, 0) == std::vector<int>({1, 2, 3, 4, 5, 6}), boost::test_tools::per_element());
    t->close();
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    BOOST_TEST(ids(t.t, 2).size() == 6u);    // the old key 3, still there after reopening
    t->setKeyNum(3);
    t->seekFirst();
    BOOST_TEST(t->stat() == 6);
}

BOOST_AUTO_TEST_CASE(keys_changed_by_another_process)
{
    // The open table does not write or read with the definition it loaded
    // once the store holds another: it answers 56 until it is opened again,
    // and then every key holds every record.
    struct changeCase
    {
        const char* what;
        std::vector<int> keys; // after the change
    } cases[] = {{"create", {0, 1, 2, 3, 5}}, {"drop", {0, 1, 2}}};
    for (const changeCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            folder f;
            const std::string path = f.file("t.dat");
            BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
            tableRef t(f.db.get(), sizeof(person));
            BOOST_REQUIRE(openFile(t.t, path) == 0);
            for (int id = 1; id <= 6; ++id)
                BOOST_REQUIRE(insert(t.t, makePerson(id, "n", (uint16_t)(id % 3), (int16_t)id)) == 0);

            BOOST_REQUIRE_EQUAL(changeKeyInAnotherProcess(c.what, path), 0);

            BOOST_TEST(insert(t.t, makePerson(7, "n", 1, 7)) == 56);
            t->setKeyNum(0);
            t->seekFirst();
            BOOST_TEST(t->stat() == 56);
            t->close();
            BOOST_REQUIRE(openFile(t.t, path) == 0);
            BOOST_TEST(insert(t.t, makePerson(7, "n", 1, 7)) == 0);
            for (int k : c.keys)
                BOOST_TEST(ids(t.t, k).size() == 7u, "key " << k);
            BOOST_TEST(ids(t.t, 0) == std::vector<int>({1, 2, 3, 4, 5, 6, 7}), boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(bad_specifications)
{
    folder f;
    const std::string path = f.file("bad.dat");
    struct row
    {
        const char* what;
        std::vector<unsigned char> spec;
        short status;
    };
    std::vector<unsigned char> truncated = oneKeySpec(10, 1, 4, SEG_EXT, ft_integer);
    truncated.resize(20);
    std::vector<unsigned char> pageSize = oneKeySpec(10, 1, 4, SEG_EXT, ft_integer);
    ((fileSpec*)pageSize.data())->pageSize = 100;
    std::vector<unsigned char> keys = oneKeySpec(10, 1, 4, SEG_EXT, ft_integer);
    ((fileSpec*)keys.data())->indexCount = 120;
    std::vector<unsigned char> mixed(48, 0);
    memcpy(mixed.data(), oneKeySpec(10, 1, 4, SEG_EXT | SEG_SEGMENTED | SEG_DUPLICATES, ft_integer).data(), 32);
    memcpy(mixed.data() + 32, oneKeySpec(10, 5, 4, SEG_EXT, ft_integer).data() + 16, 16);
    std::vector<unsigned char> unmarked(48, 0);
    memcpy(unmarked.data(), oneKeySpec(10, 1, 4, SEG_EXT, ft_integer).data(), 32);
    memcpy(unmarked.data() + 32, oneKeySpec(10, 5, 4, SEG_EXT, ft_integer).data() + 16, 16);
    std::vector<row> cases = {
        {"truncated", truncated, 22},
        {"record length 0", oneKeySpec(0, 1, 4, SEG_EXT, ft_integer), 28},
        {"page size", pageSize, 24},
        {"key past the record", oneKeySpec(10, 8, 4, SEG_EXT, ft_integer), 27},
        {"key at 0", oneKeySpec(10, 0, 4, SEG_EXT, ft_integer), 27},
        {"blob key", oneKeySpec(20, 1, 12, SEG_EXT, ft_myblob), 49},
        {"too many keys", keys, 26},
        {"key too long", oneKeySpec(600, 1, 500, SEG_EXT, ft_string), 29},
        {"segments disagree on duplicates", mixed, 45},
        {"a key of two segments without the segmented flag", unmarked, 45},
    };
    for (const row& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            BOOST_TEST(createFile(f.db.get(), path, c.spec) == c.status);
            BOOST_TEST(!fs::exists(path));
        }
    }
    BOOST_TEST(createFile(f.db.get(), path, oneKeySpec(10, 1, 4, SEG_EXT, ft_integer)) == 0);
}

BOOST_AUTO_TEST_CASE(bad_calls_give_statuses)
{
    folder f;
    const std::string path = f.file("t.dat");
    BOOST_REQUIRE(createFile(f.db.get(), path, peopleSpec()) == 0);
    tableRef t(f.db.get(), sizeof(person));
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    BOOST_REQUIRE(insert(t.t, makePerson(1, "a", 0, 1)) == 0);
    engineCallFunc call = engineEntry();
    unsigned char* id = f.db.id();
    unsigned char rec[sizeof(person)];
    unsigned char key[64];
    unsigned int len = sizeof(rec);

    unsigned char zero[128] = {};
    BOOST_TEST(call(99, zero, rec, &len, key, 64, 0, id) == 1);
    BOOST_TEST(call(16, zero, rec, &len, key, 64, 0, id) == 1);
    BOOST_TEST(call(12, zero, rec, &len, key, 64, 0, id) == 3);
    BOOST_TEST(call(12, nullptr, rec, &len, key, 64, 0, id) == 3);
    BOOST_TEST(call(12, t->posblk(), rec, &len, key, 64, 0, nullptr) == 3);
    dbHandle other;
    BOOST_TEST(call(12, t->posblk(), rec, &len, key, 64, 0, other.id()) == 3);   // another handle's file
    std::mt19937 rng(9);
    unsigned char noise[128];
    for (int round = 0; round < 50; ++round)
    {
        for (unsigned char& c : noise) c = (unsigned char)rng();
        memcpy(noise, t->posblk(), round % 12);   // partly right, never the generation
        noise[11] = (unsigned char)~t->posblk()[11];
        BOOST_TEST(call(12, noise, rec, &len, key, 64, 0, id) == 3);
    }
    BOOST_TEST(call(12, t->posblk(), rec, &len, key, 64, 0, id) == 0);
    BOOST_TEST(call(36, t->posblk(), rec, &len, key, 64, 0, id) == 62);  // a record is no request
    len = sizeof(rec);
    BOOST_TEST(call(12, t->posblk(), rec, &len, nullptr, 64, 0, id) == 21);
    len = 0;
    BOOST_TEST(call(2, t->posblk(), nullptr, &len, key, 64, 0, id) == 22);
    len = 2;
    BOOST_TEST(call(22, t->posblk(), rec, &len, key, 64, 0, id) == 22);
    len = sizeof(rec);
    BOOST_TEST(call(12, t->posblk(), rec, nullptr, key, 64, 0, id) == 22);
    len = 4;
    BOOST_TEST(call(26, zero, rec, &len, key, 64, 0, id) == 22);
    // A multi-record insert whose lengths run past its buffer.
    unsigned char bulk[40] = {};
    bulk[0] = 2;
    bulk[2] = 24;
    bulk[28] = 200;
    len = sizeof(bulk);
    BOOST_TEST(call(40, t->posblk(), bulk, &len, key, 64, 0, id) == 22);
    BOOST_TEST(t->recordCount() == 1u);

    // A closed file's position block goes stale.
    unsigned char stale[128];
    memcpy(stale, t->posblk(), sizeof(stale));
    t->close();
    len = sizeof(rec);
    BOOST_TEST(call(12, stale, rec, &len, key, 64, 0, id) == 3);
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    BOOST_TEST(call(12, stale, rec, &len, key, 64, 0, id) == 3);
}

BOOST_AUTO_TEST_SUITE_END()
