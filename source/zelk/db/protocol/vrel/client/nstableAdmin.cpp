// Statistics and administrative calls of a table: stat, record count and
// length, indexes, owner names, the server's SQL text, test texts, time-stamp
// mode and the blob header. Each call puts back the buffers it borrows.

#include "engineText.h"
#include "nstable.h"
#include "nstableImple.h"

#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// Size in bytes of the zeroed stack buffers that take the answer of a stat call.
const unsigned int STAT_BUFFER = 1920;
const unsigned short STAT_KEY_LEN = 255;
// Marks a key number that the caller has chosen for an index: number 3 goes out as the byte 0x83,
// that is 3 with the high bit set.
const char INDEX_KEYNUM_MARK = (char)0x80;

// Saves the buffers a call replaces and puts them back at the end.
struct savedBuffers
{
    // These are references to the handle's own fields, so the destructor writes straight into the
    // table. m_datalen is not among them: the length left by a call stays readable after the
    // buffers are back.
    void*& data;
    void*& key;
    unsigned short& keylen;
    char& keynum;
    void* d;
    void* k;
    unsigned short kl;
    char kn;
    // The values are taken here, so the object must be declared before the call changes any of the
    // four fields.
    savedBuffers(void*& data_, void*& key_, unsigned short& keylen_, char& keynum_)
        : data(data_), key(key_), keylen(keylen_), keynum(keynum_), d(data_), k(key_),
          kl(keylen_), kn(keynum_)
    {
    }
    ~savedBuffers()
    {
        data = d;
        key = k;
        keylen = kl;
        keynum = kn;
    }
};

} // namespace

// Sends a stat request with borrowed buffers and leaves the answer in buf. The callers must look
// at m_stat before they read it.
void nstable::stats(void* buf, unsigned int len, bool keyNum)
{
    savedBuffers saved(m_pdata, m_keybuf, m_keylen, m_keynum);
    char key[256] = {};
    m_pdata = buf;
    m_datalen = len;
    m_keybuf = key;
    m_keylen = STAT_KEY_LEN;
    m_keynum = keyNum ? 1 : 0;
    vrel(15);
}

// Returns 0 on failure as well as for an empty table; only m_stat tells the two apart.
unsigned int nstable::doRecordCount(bool estimate, bool)
{
    unsigned char buf[STAT_BUFFER] = {};
    stats(buf, sizeof(buf), estimate);
    if (m_stat) return 0;
    uint32_t count;
    // The count is four bytes at offset 6, which is not aligned for a 32-bit read, hence the copy.
    memcpy(&count, buf + 6, 4);
    return count;
}

unsigned int nstable::recordLength()
{
    unsigned char buf[STAT_BUFFER] = {};
    stats(buf, sizeof(buf), true);
    if (m_stat) return 0;
    // The length is stored low byte first: bytes 0x2C and 0x01 give 44 + 256 = 300.
    return (unsigned int)(buf[0] | (buf[1] << 8));
}

void nstable::doCreateIndex(bool specifyKeyNum)
{
    // The mark is for this one call, so the plain key number is kept and put back afterwards.
    char keynum = m_keynum;
    if (specifyKeyNum) m_keynum = (char)(m_keynum + INDEX_KEYNUM_MARK);
    vrel(31);
    m_keynum = keynum;
}

void nstable::dropIndex(bool specifyKeyNum)
{
    char keynum = m_keynum;
    if (specifyKeyNum) m_keynum = (char)(m_keynum + INDEX_KEYNUM_MARK);
    vrel(32);
    m_keynum = keynum;
}

void nstable::setOwnerName(const _TCHAR* name, char accessMode)
{
    // The same limit as at open: a name the table could not be opened with
    // is refused.
    char owner[64];
    int n = convertForEngine(owner, sizeof(owner), name, false);
    if (n < 0 || n > MAX_OWNER_NAME)
    {
        m_stat = -32;
        return;
    }
    char key[16];
    // At most 10 bytes plus the terminator arrive here, so 16 are enough. The name is sent both as
    // data and as key.
    memcpy(key, owner, (size_t)n + 1);
    // Declared after the length check, so a refused name leaves the handle's buffers untouched.
    savedBuffers saved(m_pdata, m_keybuf, m_keylen, m_keynum);
    m_pdata = owner;
    m_datalen = (unsigned int)n + 1;
    m_keybuf = key;
    m_keylen = (unsigned short)(n + 1);
    m_keynum = accessMode;
    vrel(29);
}

void nstable::clearOwnerName() { vrel(30); }

char* nstable::getCreateSql(char* retbuf, unsigned int* size)
{
    if (!isUseQuillomar())
    {
        m_stat = 41;
        return retbuf;
    }
    // On entry *size is the room in retbuf, on return the length of the answer, or 0 on failure.
    // Without size the capacity is sent as 0.
    unsigned int capacity = size ? *size : 0;
    char key[MAX_URI_LEN];
    int n = convertForEngine(key, sizeof(key), m_impl->uri, true);
    if (n < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        if (retbuf && capacity) retbuf[0] = 0;
        if (size) *size = 0;
        return retbuf;
    }
    {
        // The inner block puts the buffers back before the outcome is examined; m_datalen keeps
        // what the call left and is reported below.
        savedBuffers saved(m_pdata, m_keybuf, m_keylen, m_keynum);
        m_keybuf = key;
        m_keylen = (unsigned short)(n + 1);
        m_pdata = retbuf;
        m_datalen = capacity;
        m_keynum = -1;
        vrel(98);
    }
    if (m_stat)
    {
        if (retbuf && capacity) retbuf[0] = 0;
        if (size) *size = 0;
    }
    else if (size)
        *size = m_datalen;
    return retbuf;
}

void nstable::test_store(const char* text)
{
    m_stat = 0;
    m_keylen = m_keybuflen;
    void* data = m_pdata;
    m_pdata = (void*)text;
    // The terminator is counted: "abc" is sent as 4 bytes, a null text as 0.
    m_datalen = text ? (unsigned int)strlen(text) + 1 : 0;
    vrel(79);
    m_pdata = data;
}

void nstable::setTimestampMode(int mode)
{
    char keynum = m_keynum;
    m_keynum = (char)mode;
    vrel(80);
    m_keynum = keynum;
}

const blobHeader* nstable::getBlobHeader()
{
    // The status is saved too, so a failure here shows only as a null result and the caller's
    // m_stat survives.
    short st = m_stat;
    void* data = m_pdata;
    const blobHeader* header = nullptr;
    // The data buffer is the local pointer itself: the call fills in an address, not a copy of the
    // header.
    m_pdata = &header;
    m_datalen = sizeof(header);
    vrel(93);
    const blobHeader* result = m_stat == 0 ? header : nullptr;
    m_pdata = data;
    m_stat = st;
    return result;
}

} // namespace zelk::db::protocol::vrel::client
