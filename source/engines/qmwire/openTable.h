#pragma once
// One open table of a session: its shape, its prepared statements, the
// current record and the blob data of the last read and of the next write.
//
// Statements are prepared once per table and connection (on first use) and
// reused; their parameter and result buffers live in the table and are
// only re-pointed before each call, so a record operation builds no SQL
// text and makes one round trip.
//
// Navigation in key order. A key's order is the order of its columns (each
// ascending or descending as its segment says; text columns of byte-ordered
// keys have binary collations), NULL first in ascending order, and ties in
// the order of the row identity (tableShape.h). The current record is kept
// as its record image and null flags, so every move starts from values
// (never from a server cursor): "after (k1, k2, id)" is sent in the
// expanded form k1 > ? OR (k1 = ? AND k2 > ?) OR (k1 = ? AND k2 = ? AND
// id > ?), never as a row-constructor comparison, with a NULL-aware
// comparison for nullable columns; every read is ORDER BY the key's
// columns LIMIT 1 and so walks the index (but for an equal read of a unique
// key of NOT NULL columns, which finds one row at most).

#include "serverSession.h"
#include "tableShape.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/extendedRequest.h>
#include <zelk/db/protocol/vrel/recordLayout.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qmwire
{

// One value of a column on its way to or from the server. A call touches
// the numbers, the lengths and the null flags of its columns: they fill the
// slot's first cache line, the time and the decimal text follow.
struct alignas(64) valueSlot
{
    long long i = 0;
    const void* ptr = nullptr;     // bytes (params: into an image or blob data)
    unsigned long len = 0;
    std::vector<unsigned char> buf; // results: the column's bytes
    double d = 0;
    float f = 0;
    my_bool isNull = 0;
    my_bool error = 0;
    MYSQL_TIME t{};
    char text[100] = {};           // DECIMAL as text
};

struct openOptions
{
    bool mysqlNullMode = false;
    bool readOnly = false;
    bool wantDefaultImage = false;
    bool wantDefinition = false;
    bool binaryAsTableCharset = false;
};

class openTable
{
public:
    struct statement; // tableStatements.h

    tableShape shape;
    std::shared_ptr<serverSession> session;
    openOptions options;
    uint16_t openerRegistry = 0;  // bytes 14-15 of the opening client id

    openTable();
    ~openTable();
    openTable(const openTable&) = delete;
    openTable& operator=(const openTable&) = delete;

    // Binds the table to its session and shape (after loadShape).
    void attach(std::shared_ptr<serverSession> s, tableShape&& sh, const openOptions& opt);
    // Drops every statement (before the connection goes, or after it was
    // replaced by a reconnection).
    void releaseStatements();
    // Takes the shape of the table after its indexes changed; the current
    // record and the position stay (the record image keeps its layout).
    void reshape(tableShape&& sh);

    /* record operations; data and datalen as the engine call has them */
    short insert(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum);
    // The current record is updated or deleted only as it was read (80
    // when it changed since); stamps: the stamps of its last change are
    // compared too (the caller's update-conflict check), also by key.
    short update(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum,
                 bool byKey, bool stamps = false);
    // By key with stamps the data holds the first stamp's 8-byte value; by
    // position the caller's record image, whose stamps are compared.
    short remove(void* key, unsigned short keylen, int keynum, bool byKey, bool stamps = false,
                 const void* stampData = nullptr, unsigned int stampLen = 0);
    // op: 5 to 13 (key reads), 24, 33, 34, 35 (steps).
    short read(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen,
               int keynum);
    short recordCount(bool estimate, unsigned long long& count);

    /* positions */
    // Bookmarks are the values of the row identity's key in key format, of
    // a fixed length; 0 when the table has no such key (or its values are
    // longer than a bookmark can hold).
    unsigned int bookmarkLen() const { return m_bookmarkLen; }
    // Operation 22: the bookmark of the current record.
    short getPosition(void* data, unsigned int* datalen);
    // Operation 23: reads the record of a bookmark; navigation goes on
    // from it in the order of keynum.
    short readAtPosition(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum);
    // Operation 44: reads the record at a percentage (hundredths of a
    // percent) of the order of keynum; 45: the percentage of the current
    // record, or with key number -1 of the bookmark in data.
    short readAtPercentage(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum);
    short getPercentage(void* data, unsigned int* datalen, int keynum);
    // Many records of an operation-40 buffer; returns how many went in.
    short insertMany(void* data, unsigned int* datalen);

    // Operation 79: field number and value texts, tab-separated, written
    // into the current record.
    short storeTexts(const char* text, unsigned int len);
    // Operation 80: 0 lets the engine fill automatic time stamps (the
    // default); any other mode writes the records' values as they are.
    void setTimestampMode(int mode) { m_engineTimes = mode == 0; }

    /* blob data */
    // Operation 92: reset (null), one item, or the end of a row.
    short blobSend(const void* item, unsigned int len, bool endOfRow);
    // A multi-record request (operation 40) refused before it was carried
    // out: the blob rows its records sent ahead go with it.
    void dropRequestBlobRows(const void* data, unsigned int datalen);
    // The blob answer of the last read (null when there is none): the
    // table's own memory, valid until the next read.
    const void* blobReply() { return m_blobReady ? m_blobs.data() : nullptr; }

    /* extended reads (extendedReads.cpp) */
    // Operations 36 to 39, 72 and 73: from a position on (72 and 73: from
    // the key value, that record included), the records that meet the
    // request's terms, as many as the answer takes (status 0), up to the
    // end (9) or the reject count (60).
    // The position moves only over rows the client is given: a call that
    // fails (its answer is thrown away) leaves it where the last answer
    // left it, so that the call made again reads the same rows.
    short extendedRead(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                       int keynum);
    // Operation 95: the records of a list of key values (or bookmarks), in
    // the list's order; 64 when every value of the request is answered.
    // The position as above.
    short keyListRead(void* data, unsigned int* datalen, int keynum);
    short keyValueRead(statement& s, const keyModel& k, const unsigned char* copies, const std::vector<size_t>& copyAt,
                       unsigned int bookmarkLen, bool& full);
    short keyValueRows(statement& s, int column, size_t n, unsigned int bookmarkLen, bool& full);
    // The value of a key of one integer column (key bytes as a request
    // gives them) into v and null, as keyToImage reads it.
    short keyIntValue(const unsigned char* key, size_t len, const keyModel& k, long long& v, my_bool& null);
    // Operation 74: keeps a request for later reads and answers its id.
    short prepareRequest(void* data, unsigned int* datalen, int keynum);

    /* record locks (recordLocks.cpp) */
    // What names the current record between connections: the table and
    // the values of its identity; empty without a current record.
    std::string rowIdentity();
    // Extended reads call the observer for every record they examine,
    // returned or not; examinedIdentity is then that record's identity.
    std::function<void(bool returned)> rowObserver;
    std::string examinedIdentity();
    // The current record locked in the server's row locks, at once or 84;
    // 4 when it is gone.
    enum class rowLock
    {
        exclusive,
        shared,
        sharedGapAfter // shared, with the gap after it (no inserts there)
    };
    short lockCurrentRow(rowLock how);
    // A read refused for a lock leaves the table where it was.
    struct savedPosition
    {
        std::vector<unsigned char> pos, row;
        std::vector<my_bool> posNull, rowNull;
        bool hasPos = false, posGone = false;
    };
    void savePosition(savedPosition& p) const;
    void restorePosition(const savedPosition& p);

    /* the open answer */
    // The default record image (unpacked, null bits as the columns' defaults).
    short defaultImage(std::vector<unsigned char>& image);

private:
    std::vector<std::unique_ptr<statement>> m_stmts;
    unsigned int m_epoch = 0;
    std::vector<valueSlot> m_new;   // values written
    std::vector<valueSlot> m_cur;   // values of the current record or the key
    std::vector<valueSlot> m_res;   // values read
    std::vector<MYSQL_BIND> m_resBind;
    std::vector<unsigned char> m_image;    // the image being written or read
    std::vector<unsigned char> m_keyImage; // key values as an image
    std::vector<my_bool> m_keyNull;
    // Keys whose segments are all integers that never hold null, whose key
    // bytes are the field's bytes: their values go between key buffer and
    // slots or image directly (per key index; empty for other keys).
    struct intSegment
    {
        int col;
        unsigned int at;  // the field's bytes in the image
        unsigned int len;
        bool isSigned;
    };
    std::vector<std::vector<intSegment>> m_intKeys;
    void planIntKeys();
    const std::vector<intSegment>& intKey(const keyModel& k) const
    {
        const size_t i = (size_t)(&k - shape.keys.data());
        return i < m_intKeys.size() && &shape.keys[i] == &k ? m_intKeys[i] : m_noIntKey;
    }
    const std::vector<intSegment> m_noIntKey;
    // Where navigation goes on from (the values of the current record, or
    // of the record before an update that kept the position), and the
    // current record that update and delete change.
    std::vector<unsigned char> m_pos;
    std::vector<my_bool> m_posNull;
    std::vector<unsigned char> m_row;
    std::vector<my_bool> m_rowNull;
    bool m_hasPos = false;
    bool m_posGone = false;                // the current record was deleted
    zelk::db::protocol::vrel::blobAnswer m_blobs;
    bool m_blobReady = false;
    zelk::db::protocol::vrel::blobSlots m_rowBlobs; // handles of the fetched row's blob data
    zelk::db::protocol::vrel::extendedRequest m_rq;
    zelk::db::protocol::vrel::extendedAnswer m_an;
    struct preparedRequest
    {
        zelk::db::protocol::vrel::extendedRequest rq;
        bool forward = true;
    };
    std::map<unsigned short, std::unique_ptr<preparedRequest>> m_prepared;
    unsigned short m_nextPrepared = 1;
    std::vector<unsigned char> m_bookmarkBuf;
    std::vector<MYSQL_BIND> m_listBind;
    // The rows of a chunk of key values read by IN: their images and nulls
    // one after the other, and their key values with their row numbers.
    std::vector<std::pair<long long, uint32_t>> m_valueRows;
    std::vector<unsigned char> m_valueImages;
    std::vector<my_bool> m_valueNulls;
    long long m_listEntry = 0;
    my_bool m_listEntryNull = 0;
    long long m_listHit = 0;
    struct pendingBlob
    {
        unsigned short field;
        const unsigned char* data;
        unsigned int len;
    };
    // The blob data sent ahead of the next writes, one row per record; a
    // write takes its records' rows from the front.
    std::vector<std::vector<pendingBlob>> m_blobRows;
    // The transaction in which the last of them was sent (0: outside one).
    unsigned int m_blobRowsIn = 0;
    void forgetEndedBlobRows();
    std::vector<int> m_allCols;                 // every column
    std::vector<std::vector<int>> m_orderCols;  // per key: its order's columns
    std::vector<my_bool> m_readNulls;
    std::vector<unsigned char> m_packBuf;
    // The packing of the shape's records, worked out when the shape is
    // taken (records of variable length only).
    zelk::db::protocol::vrel::recordMoves m_packMoves;
    bool m_packByMoves = false;
    std::vector<unsigned char> m_seg;
    std::vector<int> m_blobCols;
    std::vector<int> m_bytesCols; // the columns read as bytes into their buffers
    bool m_engineTimes = true;   // the time-stamp mode: automatic times on
    int m_bookmarkKey = -1;      // index in shape.keys of the identity's key
    bool m_blobKeys = false;     // a key has a blob column
    unsigned int m_bookmarkLen = 0;
    // Number parameters of statements (an offset, a limit, key-list entry
    // numbers), and the key values of a key-list statement's entries.
    std::vector<long long> m_scalars = std::vector<long long>(1, 0);
    std::vector<my_bool> m_scalarNull = std::vector<my_bool>(1, 0);
    std::vector<std::vector<valueSlot>> m_listSlots;
    // The values of the entries of a statement by IN on a key of one
    // integer column (keyValueRead).
    std::vector<long long> m_keyInts;
    std::vector<my_bool> m_keyIntNull;
    std::vector<std::vector<unsigned char>> m_chunkImages; // records of a multi-record insert
    std::map<unsigned int, std::unique_ptr<statement>> m_insertStmts; // by rows per statement
    std::map<int, std::unique_ptr<statement>> m_keyListStmts; // by key and segments
    unsigned long long m_counts[2] = {};

    statement* stmt(int id);
    statement* makeStmt(int id); // stmt's first use: the SQL text and the parameters
    short prepare(statement& s);
    // One execution: found tells whether a row came (its values are in
    // m_res; counts in m_counts). The second argument is not used.
    short run(statement& s, bool, bool& found);
    // The steps of run: execute with the parameters pointed at their
    // values; bind the result columns (rb, or the columns of the table);
    // fetch one row into m_res (1; 0 at the end; -1 with st on an error;
    // the table's columns start at column firstCol of the result and of
    // the bound array, which a value longer than its buffer rebinds; null
    // when no more rows are fetched); end the result (the rest is thrown
    // away).
    short execute(statement& s);
    short bindParams(statement& s);
    // Where the value of parameter i of s is read from (its binding moves
    // with it).
    const void* paramSource(const statement& s, size_t i);
    short bindRows(statement& s, MYSQL_BIND* rb);
    // The result binds of the table's columns pointed at their buffers;
    // m_resultMoves counts the times one of them moved.
    void pointResults();
    unsigned int m_resultMoves = 0;
    int fetchRow(statement& s, MYSQL_BIND* bound, unsigned int firstCol, short& st);
    short endRows(statement& s, short st);
    short ensureStatements();
    short status(unsigned int err);
    // m_cur: the current record's values that an update or delete compares.
    short currentRowSlots();
    std::string identityOf(const std::vector<unsigned char>& image, const std::vector<my_bool>& nulls);
    std::vector<int> m_stampCols; // columns stamped on every update
    std::vector<int> m_autoCols;  // columns of automatic numbers (tables of fields)
    std::string m_lockName;       // the identity of the record an update or delete changes
    unsigned long m_lockNameLen = 0;

    // The statement of a step in physical order (read).
    short stepStatement(int op, int& id);
    // Images and values.
    short takeImage(const void* data, unsigned int datalen);
    short takeImageByFields(const void* data, unsigned int datalen);
    short takeRecordFileImage(const void* data, unsigned int datalen);
    short imageToSlots(const unsigned char* image, const my_bool* nulls, std::vector<valueSlot>& set,
                       const std::vector<int>& cols, unsigned int imageLen, int blobRow);
    // imageToSlots of a record file: the whole image, or a segment's bytes.
    short recordFileSlots(const unsigned char* image, std::vector<valueSlot>& set, const std::vector<int>& cols,
                          unsigned int imageLen);
    // A column of a kind other than integers and variable bytes: its
    // value, or the blob data sent for it (current: the set is m_cur).
    short kindToSlot(const columnModel& cm, const zelk::db::protocol::vrel::fielddef& fd, const unsigned char* p,
                     valueSlot& v, bool current, int blobRow);
    void slotsToImage(std::vector<unsigned char>& image, std::vector<my_bool>& nulls);
    // slotsToImage of a record file.
    void recordFileImage(std::vector<unsigned char>& image);
    short keyToImage(const void* key, unsigned short keylen, const keyModel& k);
    short recordFileKeyToImage(const unsigned char* kp, const unsigned char* end, const keyModel& k);
    short keyFieldsToImage(const unsigned char* kp, const unsigned char* end, const keyModel& k);
    // The record just written (m_image, m_new) becomes the position and the
    // current record; its value of key keynum goes to the caller's key buffer.
    void positionAtWritten(void* key, unsigned short keylen, int keynum);
    // The automatic number the server gave an insert, into the record image
    // where the record left it zero.
    void giveAutoNumber();
    void imageToKey(const keyModel& k, void* key, unsigned short keylen);
    void imageToKey(const keyModel& k, void* key, unsigned short keylen, const std::vector<unsigned char>& image,
                    const std::vector<my_bool>& nulls);
    void recordFileImageToKey(const keyModel& k, unsigned char* out, unsigned short keylen,
                              const std::vector<unsigned char>& image);
    void imageToKeyFields(const keyModel& k, unsigned char* out, unsigned short keylen,
                          const std::vector<unsigned char>& image, const std::vector<my_bool>& nulls);
    // A row was fetched: it becomes the current record and the position;
    // the key buffer gets its value of k (none for null).
    short takeRow(const keyModel* k, void* data, unsigned int* datalen, void* key, unsigned short keylen);
    short giveImage(const std::vector<unsigned char>& image, void* data, unsigned int* datalen);
    unsigned int packImage(const std::vector<unsigned char>& image, char* out);
    void fillTimes(bool inserting);
    bool m_filledTimes = false; // a column takes the engine's clock on insert or update
    // The fetched row (m_res) as the image of m_image and m_readNulls,
    // with handles of the row's blob data in the image when blobs is set.
    void rowImage(bool blobs);
    void rowBlobImages();
    // The handles of the image's blob fields, saved and cleared (before the
    // image goes to the client), or put back.
    void takeBlobHandles(std::vector<zelk::db::protocol::vrel::blobHandle>& saved);
    void putBlobHandles(const std::vector<zelk::db::protocol::vrel::blobHandle>& saved);
    // The fetched row becomes the current record and the position.
    void positionAtRow();
    void keepBlobKeys();
    short parseRequest(int op, void* data, unsigned int len, bool& forward);
    bool writeAllowed() const { return !options.readOnly; }

    // Extended reads of tables whose columns all hold numbers or bytes
    // take their rows straight into the fields of m_directImage
    // (extendedReads.cpp).
    struct directColumn
    {
        unsigned int at;      // the field's bytes in the image
        unsigned int len;
        unsigned char prefix; // length bytes of varBytes
        colKind kind;
        int nullBit;          // -1: the field has no null bit
        unsigned char wire;   // bytes of a number in the result
        unsigned char op;     // how the value moves (extendedReads.cpp)
        unsigned int dirty;   // text and binary: bytes of the last value
        unsigned char packPrefix; // length bytes of the packed value
        bool inTerms;         // read by the terms: directPack writes the image too
    };
    // A batch that goes on past a full answer: the server sends its rows
    // while the client files the answer, and the next call with the same
    // request takes them where this one stopped. It holds the connection's
    // result: the session ends it (serverSession::settle) before anything
    // else goes to the server.
    struct keptBatch
    {
        statement* s = nullptr;
        int id = 0;
        unsigned int limit = 0; // the batch's LIMIT
        unsigned int got = 0;   // rows fetched from it so far
        unsigned int cap = 0;
        int keynum = 0;
        bool backward = false;
        bool physical = false;
    };
    keptBatch m_kept;
    // The position an extended read starts from (the last answer's), put
    // back when the read fails; kept here, so that its buffers are reused.
    savedPosition m_answered;
    short answeredOrBack(short st);
    short readRows(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum);
    // The phases of readRows (extendedReads.cpp), rowRead their state.
    struct rowRead;
    short startRowRead(int op, void* data, unsigned int len, int keynum, rowRead& r);
    bool readGoesOn(int op, const void* data, unsigned int len, const rowRead& r, std::vector<unsigned char>& request);
    short firstBatchAt(int op, void* key, unsigned short keylen, rowRead& r);
    void beginRowAnswer(unsigned int len, rowRead& r);
    bool readBatches(rowRead& r, short& st);
    short resumeKeptBatch(rowRead& r);
    short executeBatch(rowRead& r);
    short endBatch(rowRead& r, short st);
    bool packRows(rowRead& r, short& st);
    bool examineRows(rowRead& r, short& st);
    // Steps of every row of examineRows and packRows, inlined there.
    __attribute__((always_inline)) inline int fetchExamined(rowRead& r, unsigned char*& place, unsigned int& packedLen, short& st);
    bool rowRejected(rowRead& r, const unsigned char* packed = nullptr, unsigned int packedLen = 0);
    void positionFromPacked(const unsigned char* record, unsigned int len);
    void markTermColumns();
    __attribute__((always_inline)) inline bool answerRow(rowRead& r, unsigned char* place, unsigned int packedLen);
    __attribute__((always_inline)) inline void rowExamined(rowRead& r, unsigned int answerAt);
    void settleRowPosition(rowRead& r);
    short readKeyList(void* data, unsigned int* datalen, int keynum);
    // The phases of readKeyList (extendedReads.cpp).
    short keyListKey(int keynum, int& kindex, bool& many, unsigned int& segments);
    statement& keyListStatement(const keyModel& k, int kindex, unsigned int segments, bool byValue);
    short keyListChunks(statement& s, const keyModel& k, unsigned int segments, bool many, const unsigned char* copies,
                        const std::vector<size_t>& copyAt, unsigned int bookmarkLen, bool& full);
    short keyChunkToSlots(const keyModel& k, unsigned int segments, const unsigned char* copies,
                          const std::vector<size_t>& copyAt, size_t at);
    short keyChunkRows(statement& s, bool many, unsigned int bookmarkLen,
                       std::vector<zelk::db::protocol::vrel::blobHandle>& handles, bool& full);
    // The request of the last call that answered full (its length and
    // flags word without the start mode, then the rest of its bytes), and
    // the rows answered since that request first came.
    std::vector<unsigned char> m_lastRequest;
    unsigned int m_readRun = 0;
    std::vector<unsigned char> m_requestScratch;
    void endKeptBatch();
    // Executes the batch after the position (statement id) and keeps it for
    // the next call of the read.
    void startNextBatch(int id, const std::vector<int>& orderCols, unsigned int limit, unsigned int cap, int keynum,
                        bool backward, bool physical);
    // Keeps statement s (batch id, got rows of limit fetched) for the next
    // call of the read; the session ends it before any other use.
    void keepBatch(statement& s, int id, unsigned int limit, unsigned int got, unsigned int cap, int keynum,
                   bool backward, bool physical);
    static void requestKey(const void* data, unsigned int len, std::vector<unsigned char>& key);
    std::vector<directColumn> m_directCols;
    std::vector<my_bool> m_directNull;
    std::vector<unsigned char> m_directImage;
    bool m_directNullBits = false; // every nullable column has a null bit
    // The columns are the fields in their order, packed one by one: a row
    // can be packed into the answer while it is fetched (m_packTo, the next
    // packed byte; null: not packed).
    bool m_directPacks = false;
    unsigned char* m_packTo = nullptr;
    // Rows that only go into the answer (no bookmarks, nobody watching):
    // directPack writes them there and leaves the image alone but for the
    // fields the terms read; m_packPlace is the row's record in the answer
    // (its null bytes).
    bool m_packOnly = false;
    unsigned char* m_packPlace = nullptr;
    bool prepareDirectRows();
    // Hands the batch's columns to directValue (false: the batch is read
    // through the slots) and notes the outcome in the statement
    // (handedOver); endDirectRows takes that back.
    bool startDirectRows(statement& s);
    bool handOver(statement& s);
    void endDirectRows(statement& s);
    // The handed columns' checks are the connector's own for every row
    // (their types' wire lengths, integers of a width it takes): rowStep
    // may take the batch's rows whole.
    bool m_wholeRows = false;
    // The connector's step from a fetched row to its columns, on the
    // connections of the engine: the rows of a handed batch go to the
    // batch's callback column by column in one loop (wholeRow), anything
    // else to the connector's own step.
    static int rowStep(MYSQL_STMT* st, unsigned char* row, unsigned long len);
    static bool checkedAsConnector(const MYSQL_FIELD* f, const std::vector<directColumn>& cols);
    static bool takeRowStep(MYSQL* m);
    template <bool pack> bool wholeRow(unsigned char* row, unsigned long len);
    static void directValue(void* self, unsigned int column, unsigned char** row);
    static void directPack(void* self, unsigned int column, unsigned char** row);
    static void directPackOther(openTable& t, const directColumn& d, unsigned int column, unsigned char** row);
    static void directOther(openTable& t, directColumn& d, unsigned int column, unsigned char** row);
    static void directBytes(directColumn& d, unsigned char* p, const std::string& pad, const unsigned char* v,
                            unsigned int n);
    static unsigned char* packedNumber(unsigned char* to, const directColumn& d, unsigned char** row);
    unsigned char* packedValue(unsigned char* to, const directColumn& d, unsigned int column, unsigned char** row) const;
    static unsigned char* packBytes(unsigned char* to, const directColumn& d, const unsigned char* v, unsigned int n,
                                    const std::string& pad);
};

} // namespace qmwire
