/*
 * Lets tests reach one MariaDB server through record calls and through plain SQL, so that what one
 * side wrote can be checked by the other. The URIs and the default connection take host, port and
 * login from server(). A defBuilder lays out a definition block, createTable sends it, and a
 * wireTable works on its own copy. Values set on a wireTable go into its unpacked image;
 * insertRecord and updateRecord send the blobs first and then the packed image, and a read unpacks
 * the answer back into it. openDefinitionAt goes the other way and takes a definition from the
 * engine.
 */
#include "wireFixture.h"

#include <stdexcept>

namespace wiretest
{

const testsupport::mariadbServer& server()
{
    // Both statics are set on the first call only. A failed search is remembered, so later calls
    // throw without looking again.
    static testsupport::mariadbServer s;
    static bool found = testsupport::testServer(s);
    if (!found) throw std::runtime_error("no private MariaDB (run with the mariadb fixture)");
    return s;
}

std::string uri(const std::string& db, const std::string& file, bool withPassword)
{
    const testsupport::mariadbServer& s = server();
    std::string u = "vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/" + db;
    std::string q;
    if (!file.empty()) q = "dbfile=" + file;
    if (withPassword) q += (q.empty() ? "" : "&") + std::string("pwd=") + s.password;
    if (!q.empty()) u += "?" + q;
    return u;
}

_tstring turi(const std::string& db, const std::string& file, bool withPassword)
{
    return testsupport::T(uri(db, file, withPassword).c_str());
}

_tstring tableUri(const std::string& db, const std::string& file)
{
    const testsupport::mariadbServer& s = server();
    return testsupport::T(("vrel://" + s.host + ":" + std::to_string(s.port) + "/" + db + "?dbfile=\\" + file).c_str());
}

/* ----- plain SQL ---------------------------------------------------------------------- */

sqlConn::sqlConn() : sqlConn(server()) {}

sqlConn::sqlConn(const testsupport::mariadbServer& s)
{
    m_m = mysql_init(nullptr);
    // Options count only when set before connecting. Binary results keep the server from
    // converting text, so checks see the stored bytes, and the fixed zone makes timestamps read as
    // UTC.
    mysql_options(m_m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(m_m, MYSQL_INIT_COMMAND, "SET SESSION character_set_results=binary, time_zone='+00:00'");
    // "localhost" goes through the server's own socket (the others ignore it)
    if (!mysql_real_connect(m_m, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                            s.host == "localhost" && !s.socket.empty() ? s.socket.c_str() : nullptr,
                            CLIENT_MULTI_STATEMENTS))
        throw std::runtime_error(std::string("plain connection: ") + mysql_error(m_m));
}

sqlConn::~sqlConn() { mysql_close(m_m); }

unsigned int sqlConn::tryExec(const std::string& q)
{
    if (mysql_real_query(m_m, q.data(), (unsigned long)q.size())) return mysql_errno(m_m);
    // The text may hold several statements, and their results have to be fetched and freed, or the
    // connection refuses the next query as out of sync.
    do
    {
        if (MYSQL_RES* r = mysql_store_result(m_m)) mysql_free_result(r);
    } while (mysql_next_result(m_m) == 0);
    return 0;
}

void sqlConn::exec(const std::string& q)
{
    unsigned int e = tryExec(q);
    if (e) throw std::runtime_error(std::string(mysql_error(m_m)) + " in SQL " + q.substr(0, 200));
}

std::vector<std::vector<std::optional<std::string>>> sqlConn::rows(const std::string& q)
{
    std::vector<std::vector<std::optional<std::string>>> out;
    if (mysql_real_query(m_m, q.data(), (unsigned long)q.size()))
        throw std::runtime_error(std::string(mysql_error(m_m)) + " in SQL " + q.substr(0, 200));
    MYSQL_RES* r = mysql_store_result(m_m);
    if (!r) return out;
    unsigned int n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r))
    {
        // The lengths belong to the row just fetched and let values keep embedded zero bytes. A
        // null pointer is SQL NULL and leaves the optional empty.
        unsigned long* l = mysql_fetch_lengths(r);
        std::vector<std::optional<std::string>> v(n);
        for (unsigned int i = 0; i < n; ++i)
            if (row[i]) v[i] = std::string(row[i], l[i]);
        out.push_back(v);
    }
    mysql_free_result(r);
    return out;
}

std::optional<std::string> sqlConn::scalar(const std::string& q)
{
    auto r = rows(q);
    // No row and a NULL value both come back as nullopt; value() tells them apart.
    if (r.empty() || r[0].empty()) return std::nullopt;
    return r[0][0];
}

sqlConn& sql()
{
    static sqlConn c;
    return c;
}

/* ----- the table handle ------------------------------------------------------------------ */

wireTable::wireTable(nsdatabase* db, const std::vector<char>& definition, bool mysqlNull)
    : nstable(db), def(definition)
{
    td().setFielddefsPtr();
    td().setKeydefsPtr();
    td().inUse = 0;
    // The null mode is set before calcReclordlen, and image takes its size from recordLen after
    // that call, so this order has to stay.
    td().mysqlNullMode = mysqlNull ? 1 : 0;
    td().calcReclordlen(true);
    image.assign(td().recordLen, 0);
    m_buflen = 1 << 17;
    m_pdata = calloc(m_buflen, 1);
    m_keybuf = key;
    m_keybuflen = sizeof(key);
}

wireTable::~wireTable()
{
    // Closing comes first, while the buffer still exists. The pointer is cleared because the base
    // destructor runs after this one and would otherwise hold freed memory.
    if (isOpen()) close();
    free(m_pdata);
    m_pdata = nullptr;
}

// Zeroes the whole field first, so a short value leaves no tail of the old one. Longer values are
// cut: in a field of 21 bytes with a one-byte length prefix, 30 bytes become 20.
void wireTable::setBytes(int i, const std::string& b)
{
    fielddef& f = fd(i);
    unsigned char* p = at(i);
    memset(p, 0, f.len);
    unsigned int pre = f.varLenBytes();
    size_t n = std::min<size_t>(b.size(), f.len - pre);
    if (pre) storeLE(p, pre, n);
    memcpy(p + pre, b.data(), n);
    setFieldNull(image.data(), f, false);
}

std::string wireTable::getBytes(int i)
{
    fielddef& f = fd(i);
    unsigned char* p = at(i);
    unsigned int pre = f.varLenBytes();
    if (!pre) return std::string((const char*)p, f.len);
    size_t n = std::min<size_t>(loadLE(p, pre), f.len - pre);
    return std::string((const char*)p + pre, n);
}

void wireTable::setBlob(int i, const std::string& b)
{
    blobStore.push_back(b);
    const std::string& kept = blobStore.back();
    fd(i).setBlobData(at(i), kept.data(), (unsigned int)kept.size(), slots);
    setFieldNull(image.data(), fd(i), false);
}

std::string wireTable::getBlob(int i)
{
    const fielddef& f = fd(i);
    unsigned int n = f.blobDataLen(at(i));
    const unsigned char* p = f.blobDataPtr(at(i));
    return p ? std::string((const char*)p, n) : std::string();
}

void wireTable::sendBlobs()
{
    if (!td().hasBlobField()) return;
    // These three belong to the insert or update that follows and are put back at the end; m_pdata
    // is also what the destructor frees.
    void* saved = m_pdata;
    unsigned int savedLen = m_datalen;
    char savedKey = m_keynum;
    for (int i = 0; i < td().fieldCount; ++i)
    {
        fielddef& f = fd(i);
        // A blob field holds its length bytes and then 8 more; with a len of 8 there is no length,
        // and the field is skipped. For txt of typesDefinition, len 10 and field 22, the item is
        // the length from the first 2 bytes, then 22, then 4 bytes copied from offset 2.
        if (!f.isBlob() || f.len == 8) continue;
        unsigned char item[10] = {};
        storeLE(item, 4, loadLE(at(i), f.len - 8));
        storeLE(item + 4, 2, (unsigned int)i);
        memcpy(item + 6, at(i) + (f.len - 8), 4);
        m_pdata = item;
        m_datalen = sizeof(item);
        vrel(92);
    }
    m_pdata = nullptr;
    m_datalen = 0;
    m_keynum = (char)131;
    vrel(92);
    m_keynum = savedKey;
    m_pdata = saved;
    m_datalen = savedLen;
}

// Packs in the send buffer and not in image, so image stays unpacked and can be changed and
// written again. The null bytes are left out of the length given to pack.
unsigned int wireTable::doGetWriteImageLen()
{
    memcpy(m_pdata, image.data(), image.size());
    if (!td().isVarFormat()) return td().recordLen;
    return td().pack((char*)m_pdata, td().recordLen - td().nullByteCount);
}

void wireTable::onReadAfter()
{
    ++reads;
    std::vector<unsigned char> img(td().recordLen, 0);
    unsigned int n = std::min<unsigned int>(m_datalen, td().recordLen);
    memcpy(img.data(), m_pdata, n);
    if (td().isVarFormat()) td().unPack((char*)img.data(), n - td().nullByteCount);
    image = img;
    // Blob fields name the engine's answer.
    if (td().hasBlobField())
    {
        // Operation 93 answers with a pointer, so m_pdata is aimed at h for this one call. Buffer
        // and status are put back, so the caller sees the status of the read itself.
        void* saved = m_pdata;
        short savedStat = m_stat;
        const blobHeader* h = nullptr;
        m_pdata = &h;
        vrel(93);
        m_pdata = saved;
        m_stat = savedStat;
        slots.clear();
        if (h)
        {
            const blobEntry* entry = (const blobEntry*)((const char*)h + h->curEntryOffset);
            for (int k = 0; k < h->fieldCount; ++k)
            {
                fielddef& f = fd(entry->fieldNum);
                // Copied, so that the field does not depend on the engine's memory after this
                // call.
                blobStore.push_back(std::string((const char*)entry->data(), entry->length));
                f.setBlobData(at(entry->fieldNum), blobStore.back().data(), entry->length, slots);
                entry = entry->next();
            }
        }
    }
}

// Returns the key length in bytes, 0 when m_keynum names no key of the definition. Segments are
// written one after another, each keyCopy giving the place for the next: key 1 of typesDefinition
// writes vc, then i1.
unsigned short wireTable::writeKeyData()
{
    if (m_keynum < 0 || m_keynum >= td().keyCount) return 0;
    const keydef& k = td().keyDefs()[(int)m_keynum];
    unsigned char* out = key;
    for (int s = 0; s < k.segCount; ++s)
    {
        fielddef& f = fd(k.segments[s].fieldNum);
        out = f.keyCopy(out, at(k.segments[s].fieldNum), 255, isNull(k.segments[s].fieldNum), true);
    }
    return (unsigned short)(out - key);
}

/* ----- definitions -------------------------------------------------------------------------- */

defBuilder::defBuilder(const char* name, int fields, int keys, unsigned char charset) : schemaBlock(fields, keys)
{
    td().setTableNameA(name);
    td().setFileNameA(name);
    td().charsetIdx = charset;
    td().primaryKeyNum = 0;
}

fielddef& defBuilder::add(int i, const char* name, unsigned char type, unsigned short len)
{
    fielddef& f = fd(i);
    f.setNameA(name);
    f.type = type;
    f.len = len;
    f.charsetIdx = td().charsetIdx;
    f.schemaCodePage = 65001;
    f.padCharOptions = FD_PAD_SAVED | FD_PAD_TRIM;
    return f;
}

void defBuilder::key(int k, std::initializer_list<std::pair<int, unsigned short>> segs)
{
    keydef& d = kd(k);
    d.segCount = (uint8_t)segs.size();
    int s = 0;
    for (auto& p : segs)
    {
        d.segments[s].fieldNum = (uint8_t)p.first;
        d.segments[s].flags = p.second;
        ++s;
    }
}

std::vector<char> defBuilder::done(bool mysqlNull)
{
    td().mysqlNullMode = mysqlNull ? 1 : 0;
    td().targetIsMariaDB = 1;
    td().targetMajor = 10;
    td().targetMinor = 11;
    for (int i = 0; i < td().fieldCount; ++i)
    {
        unsigned char t = fd(i).type;
        // One such field marks the whole table, as vc does in typesDefinition. The range test
        // relies on the order of the type codes.
        if (t >= ft_myvarchar && t <= ft_mywvarbinary) td().optionFlags |= TD_OPT_VARFORMAT;
        if (isBlob(t)) td().optionFlags |= TD_OPT_BLOB;
    }
    td().calcReclordlen(true);
    return mem;
}

// A definition of nearly every field type, as an application makes it.
std::vector<char> typesDefinition()
{
    defBuilder b("types", 30, 4, 30);
    // The fields must come in the order of typesField, whose values are these field numbers; the
    // key segments below use the same numbers, 16 for vc and 17 for vcj.
    int i = 0;
    b.add(i++, "id", ft_autoinc, 4);
    b.add(i++, "i1", ft_integer, 1);
    b.add(i++, "i2", ft_integer, 2);
    b.add(i++, "i3", ft_integer, 3);
    // Written as a subtraction because 9223372036854775808 does not fit a long long.
    b.add(i++, "i8", ft_integer, 8).setDefaultValue((long long)-9223372036854775807LL - 1);
    b.add(i++, "u1", ft_uinteger, 1);
    b.add(i++, "u4", ft_uinteger, 4).setDefaultValue((long long)4294967295LL);
    b.add(i++, "u8", ft_uinteger, 8).setDefaultValue((long long)-1);
    b.add(i++, "f4", ft_float, 4);
    b.add(i++, "f8", ft_float, 8);
    fielddef& dec = b.add(i++, "dec", ft_mydecimal, 1);
    dec.setDecimalDigits(15, 5);
    b.add(i++, "yr", ft_myyear, 1);
    b.add(i++, "dt", ft_mydate, 3);
    b.add(i++, "tm", ft_mytime, 5).decimals = 3;
    b.add(i++, "dtm", ft_mydatetime, 8).decimals = 6;
    b.add(i++, "ts", ft_mytimestamp, 7).decimals = 6;
    fielddef& vc = b.add(i++, "vc", ft_myvarchar, 0);
    vc.setLenByCharnum(10);
    fielddef& vcj = b.add(i++, "vcj", ft_myvarchar, 0);
    vcj.charsetIdx = 38;
    vcj.setLenByCharnum(5);
    fielddef& wvc = b.add(i++, "wvc", ft_mywvarchar, 0);
    wvc.setLenByCharnum(4);
    b.add(i++, "vb", ft_myvarbinary, 21);
    fielddef& ch = b.add(i++, "ch", ft_mychar, 0);
    ch.setLenByCharnum(3);
    b.add(i++, "bin", ft_string, 6);
    b.add(i++, "txt", ft_mytext, 10);
    b.add(i++, "blb", ft_myblob, 11);
    b.add(i++, "bits", ft_bit, 2);
    b.add(i++, "lg", ft_logical, 1);
    fielddef& nn = b.add(i++, "nn", ft_integer, 4);
    nn.setNullable(true, true);
    fielddef& nd = b.add(i++, "nd", ft_myvarchar, 0);
    nd.setLenByCharnum(10);
    nd.setNullable(true, false);
    nd.setDefaultValue("-12345");
    fielddef& up = b.add(i++, "up", ft_mytimestamp, 4);
    up.setDefaultValue(1.0);
    up.setTimeStampOnUpdate(true);
    b.add(i++, "js", ft_myjson, 12);
    b.key(0, {{0, 0x102}});
    b.key(1, {{16, 0x113}, {1, 0x103}});   // varchar then integer, duplicates
    b.key(2, {{2, 0x142}});                // descending
    b.key(3, {{17, 0x502}});               // case-insensitive, unique
    return b.done();
}

// The definition the engine gives to a schema-less open of a table.
std::vector<char> openDefinition(wireDb* db, const std::string& dbName, const std::string& table,
                                 std::vector<unsigned char>* defaults)
{
    return openDefinitionAt(db, tableUri(dbName, table), defaults);
}

std::vector<char> openDefinitionAt(wireDb* db, const _tstring& tableUri, std::vector<unsigned char>* defaults)
{
    // A size above 0 makes getExtendBufferForOpen hand out openBuffer. It goes back to 0 before
    // the status check, which leaves the function on failure, so later opens do not get the
    // buffer.
    db->openSize = (unsigned int)db->openBuffer.size();
    wireTable probe(db, defBuilder("x", 1, 0).done());
    probe.open(tableUri.c_str(), (char)(0 - 16 - 32 - 64));
    db->openSize = 0;
    BOOST_REQUIRE_EQUAL(probe.stat(), 0);
    const unsigned char* a = db->openBuffer.data();
    // The bookmark length word: the length, or 0xFFFF for none (never 0,
    // which the client reads as 4).
    BOOST_TEST((a[0] | (a[1] << 8)) != 0);
    // The default record follows, then a word with the length of the definition, then the
    // definition. With a default record of 20 bytes, that word is at 24 and 25 and the definition
    // starts at 26.
    unsigned int imageLen = a[2] | (a[3] << 8);
    unsigned int defLen = a[4 + imageLen] | (a[5 + imageLen] << 8);
    if (defaults) defaults->assign(a + 4, a + 4 + imageLen);
    return std::vector<char>((const char*)a + 6 + imageLen, (const char*)a + 6 + imageLen + defLen);
}

short createDatabase(wireDb* db, const std::string& name)
{
    db->createTable(nullptr, 0, turi(name, "quillomar_schema").c_str(), -125);
    return db->stat();
}

short createTable(wireDb* db, const std::string& dbName, const std::string& file, std::vector<char>& def)
{
    db->createTable((fileSpec*)def.data(), (unsigned int)def.size(), tableUri(dbName, file).c_str(), 2);
    return db->stat();
}

std::string hex(const std::string& bytes)
{
    static const char* d = "0123456789ABCDEF";
    std::string r;
    // Taken as unsigned char so that bytes from 0x80 up still give indexes 0 to 15: 0xA5 gives 10
    // and 5, written A5.
    for (unsigned char c : bytes)
    {
        r.push_back(d[c >> 4]);
        r.push_back(d[c & 15]);
    }
    return r;
}

} // namespace wiretest
