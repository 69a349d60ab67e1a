// The case resultField of the suite filter: the pieces of the extended-read
// request (field descriptor, result definition, condition items, header)
// built from table "user" of "test", and the text form of queries. No
// record is read.

#include "caseSupport.h"

#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/extendedRequest.h>

#include <cstring>
#include <string>

namespace qmcheckcore
{

namespace
{

// Counted from 0: field 0 is the id, so "name" comes second in the record.
const short NAME_FIELD = 1;

// The bytes a piece writes and where its writeBuffer says it ended.
template <class P> std::vector<unsigned char> imageOf(const P& piece, bool& endsAtItsSize)
{
    // Four spare bytes filled with 0xEE keep a writeBuffer that runs slightly past sizeof(P)
    // inside the vector, so the end pointer can show the excess instead of the write damaging the
    // heap.
    std::vector<unsigned char> out(sizeof(P) + 4, 0xEE);
    const unsigned char* end = piece.writeBuffer(out.data());
    // This holds only if the size in memory equals the size on the wire, so a piece with padding
    // between its members would fail here.
    endsAtItsSize = end == out.data() + sizeof(P);
    // The spare bytes are cut off again, so callers index just the bytes of the piece.
    out.resize(sizeof(P));
    return out;
}

// Low byte first: the bytes 0x21 0x00 at b[at] give 33. The caller must keep at + 1 inside the
// vector, as nothing is checked here.
unsigned int le16(const std::vector<unsigned char>& b, size_t at) { return b[at] | (unsigned)b[at + 1] << 8; }

// strcmp also reads the byte behind the text, so for "abc" with len 3 the comparison relies on a
// zero at data[3], which len does not count. Null data gives false.
bool dataIs(const logic& lg, const char* text)
{
    return lg.data && std::strcmp((const char*)lg.data, text) == 0;
}

// Null data gives 0xFFFF, which cannot be mistaken for the 0 that testLogic expects for the field
// id.
unsigned int dataWord(const logic& lg) { return lg.data ? lg.data[0] | (unsigned)lg.data[1] << 8 : 0xFFFFu; }

// Opens "test" and its table "user" as openUserTable does, with the type of
// "name" in the schema held in memory changed to ZString before the table
// opens: an open table keeps the field definitions it opened with.
table* openUserTableAsZString(database* db)
{
    db->open(testUri(_T("test"), _T("test")), 0, 0);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    // The change must stand between open, which makes the schema available, and openTable, which
    // takes the definitions over. The fieldCount test keeps the index inside the field array; a
    // missing schema or table skips the change.
    if (dbdef* def = db->dbDef())
        if (tabledef* td = def->tableDefs(1))
            if (td->fieldCount > NAME_FIELD) td->fieldDefs()[NAME_FIELD].type = ft_zstring;
    table* tb = db->openTable(_T("user"), 0, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
    return tb;
}

} // namespace

// Fills a descriptor from the schema and then compares its written image with its members.
// Position 4 follows from the four bytes of the id in front of "name".
void testResultField(database* db)
{
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    resultField rf{0, 0};
    rf.setParam(tb.get(), _T("name"));
    BOOST_CHECK_MESSAGE(rf.len == 33, " resultField.setParam");
    BOOST_CHECK_MESSAGE(rf.pos == 4, " resultField.setParam");
    bool ends = false;
    const std::vector<unsigned char> image = imageOf(rf, ends);
    // The image is len in bytes 0 and 1, then pos in bytes 2 and 3, both low byte first. The
    // length 33 and the position 4 differ, so a swapped order would fail.
    BOOST_CHECK_MESSAGE(ends && le16(image, 0) == rf.len && le16(image, 2) == rf.pos, " resultField.writeBuffer");
}

// Needs no database, since the piece is filled directly. The values 100 and 3 differ so that
// exchanged members would show in the image.
void testResultDef()
{
    const resultDef rd{100, 3};
    bool ends = false;
    const std::vector<unsigned char> image = imageOf(rd, ends);
    BOOST_CHECK_MESSAGE(le16(image, 0) == rd.maxRows, " resultDef.maxRows");
    BOOST_CHECK_MESSAGE(le16(image, 2) == rd.fieldCount, " resultDef.fieldCount");
    BOOST_CHECK_MESSAGE(ends, " resultDef.writeBuffer");
}

// One item is refilled by setParam in nearly every step, so the checks also show that a call
// overwrites what the one before it left: len goes from 33 to 3, and logType from 0x41 back to 1.
void testLogic(database* db)
{
    heldTable tb(openUserTableAsZString(db));
    QMCHECK_NEED_TABLE(tb);
    logic lg;
    table* t = tb.get();

    // The fifth argument ends up in opr, and the last one tells whether the value is a literal
    // (false) or the name of another field (true).
    lg.setParam(t, _T("name"), _T("="), _T("abc"), 0, false);
    BOOST_CHECK_MESSAGE(lg.type == ft_zstring, " logic.type");
    BOOST_CHECK_MESSAGE(lg.pos == 4, " logic.pos");
    BOOST_CHECK_MESSAGE(lg.logType == 1, " logic.logType");
    BOOST_CHECK_MESSAGE(lg.opr == 0, " logic.opr");
    BOOST_CHECK_MESSAGE(lg.len == 33, " logic.len");
    BOOST_CHECK_MESSAGE(dataIs(lg, "abc"), " logic.data");
    // The item takes 7 bytes besides its data: 7 + 33 = 40 here, where the short literal "abc"
    // still occupies the full length of the field.
    BOOST_CHECK_MESSAGE(lg.size() == 40, " logic.writeBuffer");

    // With the last argument true the value must be a field name; "1" is none, so setParam returns
    // false.
    BOOST_CHECK_MESSAGE(lg.setParam(t, _T("name"), _T("="), _T("1"), 0, true) == false, " logic invalid filed name");

    BOOST_CHECK_MESSAGE(lg.setParam(t, _T("name"), _T("="), _T("id"), 0, true) == true, " logic filed name");
    BOOST_CHECK_MESSAGE(lg.type == ft_zstring, " logic.type");
    BOOST_CHECK_MESSAGE(lg.len == 33, " logic.len");
    BOOST_CHECK_MESSAGE(lg.pos == 4, " logic.pos");
    // Comparing with a field adds 0x40 to the operator: 1 for "=" becomes 0x41.
    BOOST_CHECK_MESSAGE(lg.logType == 0x41, " logic.logType compField");
    BOOST_CHECK_MESSAGE(lg.opr == 0, " logic.opr");
    BOOST_CHECK_MESSAGE(dataWord(lg) == 0, " logic.data");
    // len keeps the field's 33, but the data is just a two-byte word that stands for the other
    // field, so the size is 7 + 2 = 9. For id that word is 0.
    BOOST_CHECK_MESSAGE(lg.size() == 9, " logic.writeBuffer");

    // Here the value is a good field name and the field on the left is unknown, which must be
    // refused as well.
    BOOST_CHECK_MESSAGE(lg.setParam(t, _T("name1"), _T("="), _T("id"), 0, true) == false,
                        " logic invalid filed name2");

    // A trailing asterisk asks for a match on the beginning. It is dropped from the data, and len
    // shrinks from the field's 33 to the 3 bytes to compare, giving 7 + 3 = 10 bytes.
    lg.setParam(t, _T("name"), _T("="), _T("abc*"), 0, false);
    BOOST_CHECK_MESSAGE(lg.type == ft_zstring, " logic.type");
    BOOST_CHECK_MESSAGE(lg.len == 3, " logic.len");
    BOOST_CHECK_MESSAGE(lg.pos == 4, " logic.pos");
    BOOST_CHECK_MESSAGE(lg.logType == 1, " logic.logType");
    BOOST_CHECK_MESSAGE(lg.opr == 0, " logic.opr");
    BOOST_CHECK_MESSAGE(dataIs(lg, "abc"), " logic.data");
    BOOST_CHECK_MESSAGE(lg.size() == 10, " logic.writeBuffer");

    // The two kanji in code page 932, the table's.
    lg.setParam(t, _T("name"), _T("="), valueText("漢字*").c_str(), 0, false);
    BOOST_CHECK_MESSAGE(dataIs(lg, "\x8A\xBF\x8E\x9A"), " logic.data");
    // Each kanji takes two bytes in this code page, so len counts bytes and not characters: 7 + 4
    // = 11.
    BOOST_CHECK_MESSAGE(lg.size() == 11, " logic.writeBuffer len =" << lg.size());

    // opr links the item to the one after it: 2 for or, 1 for and, 0 when none follows.
    lg.setParam(t, _T("name"), _T("="), _T("abc*"), 2, false);
    BOOST_CHECK_MESSAGE(lg.opr == 2, " logic.opr or");
    lg.setParam(t, _T("name"), _T("="), _T("abc*"), 1, false);
    BOOST_CHECK_MESSAGE(lg.opr == 1, " logic.opr and");

    // Unequal is written "<>" in queries; "!=" is unknown, so logType becomes 255 and setParam
    // returns false.
    const bool known = lg.setParam(t, _T("name"), _T("!="), _T("abc*"), 0, false);
    BOOST_CHECK_MESSAGE(lg.logType == 255, " logic.logType !=");
    BOOST_CHECK_MESSAGE(known == false, " logic invalid logType");

    // A ZString item cannot be joined with a neighbour, whatever the argument and although it is
    // linked by and.
    lg.setParam(t, _T("name"), _T("="), _T("1"), 1, false);
    BOOST_CHECK_MESSAGE(lg.canJoin(false) == false, " logic canJoin");
    BOOST_CHECK_MESSAGE(lg.canJoin(true) == false, " logic canJoin");

    lg.setParam(t, _T("id"), _T("="), _T("1"), 1, false);
    BOOST_CHECK_MESSAGE(lg.canJoin(false) == true, " logic canJoin");
    BOOST_CHECK_MESSAGE(lg.canJoin(true) == true, " logic canJoin");
    // With true, canJoin accepts the id item just when it is linked by and (opr 1). With opr 0 or
    // 2 only canJoin(false) still agrees.
    lg.opr = 0;
    BOOST_CHECK_MESSAGE(lg.canJoin(true) == false, " logic canJoin");
    BOOST_CHECK_MESSAGE(lg.canJoin(false) == true, " logic canJoin");
    lg.opr = 2;
    BOOST_CHECK_MESSAGE(lg.canJoin(true) == false, " logic canJoin");
    BOOST_CHECK_MESSAGE(lg.canJoin(false) == true, " logic canJoin");

    // Set back to 1 so that the 0 expected after joinAfter can come only from lg2.
    lg.opr = 1;
    logic lg2;
    lg2.setParam(t, _T("id"), _T("="), _T("1"), 0, false);
    // Both items describe id, so the position is set by hand. The next field has to start where lg
    // ends, at 0 + 4 = 4; position 3 would overlap it.
    lg2.pos = 3;
    BOOST_CHECK_MESSAGE(lg.isNextFiled(&lg2) == false, " logic isNextFiled");
    lg2.pos = 4;
    BOOST_CHECK_MESSAGE(lg.isNextFiled(&lg2) == true, " logic isNextFiled");

    // The joined item covers both fields, 4 + 4 = 8 bytes, and takes over the link of the item it
    // absorbed.
    lg.joinAfter(&lg2);
    BOOST_CHECK_MESSAGE(lg.len == 8, " logic joinAfter");
    BOOST_CHECK_MESSAGE(lg.opr == 0, " logic joinAfter");

    lg.setParam(t, _T("name"), _T("="), _T("?"), 1, false);
    BOOST_CHECK_MESSAGE(lg.placeholder == true, " logic placeHolder");

    // A value supplied later goes through the same asterisk handling as one given to setParam:
    // "abc*" leaves "abc" and len 3.
    lg.setValue(t, _T("abc*"));
    BOOST_CHECK_MESSAGE(dataIs(lg, "abc"), "logic setValue");
    BOOST_CHECK_MESSAGE(lg.len == 3, "logic setValue");

    bool ends = false;
    // For the header only the end of the write is compared; its bytes are not looked at.
    imageOf(header{0, 0, 0}, ends);
    BOOST_CHECK_MESSAGE(ends, " header.writeBuffer");

    tb.release();
}

// Checks both ways into a query, parsing a text and calling the add methods, against the text that
// toString gives back. Most parsed texts are followed by a builder that must reach the same
// result. No database is needed.
void testQueryString()
{
    // One query serves every step: "" empties it before a built one.
    struct step
    {
        const _TCHAR* text; // parsed when set
        // Called when text is null, so a step without text must set it.
        void (*build)(queryBase& q);
        const _TCHAR* expected;
    };
    // These run without automatic escaping, so a parsed text must already write a quote as &' and
    // an ampersand as &&. The output puts quotes around bare values and writes select and in in
    // lower case, but leaves AND as given. The last four steps show that select and in remain
    // usable as field names when an operator follows.
    const step plain[] = {
        {_T("id = 0 and name = 'Abc efg'"), nullptr, _T("id = '0' and name = 'Abc efg'")},
        {nullptr,
         [](queryBase& q) {
             q.addLogic(_T("id"), _T("="), _T("0"));
             // The first condition has three arguments; a further one starts with the word that
             // links it to the one before.
             q.addLogic(_T("and"), _T("name"), _T("="), _T("Abc efg"));
         },
         _T("id = '0' and name = 'Abc efg'")},
        {_T("select id,name id = 0 AND name = 'Abc&' efg'"), nullptr,
         _T("select id,name id = '0' AND name = 'Abc&' efg'")},
        {nullptr,
         [](queryBase& q) {
             q.addField(_T("id"));
             q.addField(_T("name"));
             q.addLogic(_T("id"), _T("="), _T("0"));
             // A builder passes the raw value; toString adds the escape, so Abc' efg comes back as
             // Abc&' efg.
             q.addLogic(_T("AND"), _T("name"), _T("="), _T("Abc' efg"));
         },
         _T("select id,name id = '0' AND name = 'Abc&' efg'")},
        {_T("select id,name id = 0 AND name = 'Abc&& efg'"), nullptr,
         _T("select id,name id = '0' AND name = 'Abc&& efg'")},
        {nullptr,
         [](queryBase& q) {
             q.addField(_T("id"));
             q.addField(_T("name"));
             q.addLogic(_T("id"), _T("="), _T("0"));
             // The escape sign itself is doubled on output: Abc& efg becomes Abc&& efg.
             q.addLogic(_T("AND"), _T("name"), _T("="), _T("Abc& efg"));
         },
         _T("select id,name id = '0' AND name = 'Abc&& efg'")},
        {_T("*"), nullptr, _T("*")},
        {nullptr, [](queryBase& q) { q.all(); }, _T("*")},
        {_T("Select id,name id = 2"), nullptr, _T("select id,name id = '2'")},
        {nullptr,
         [](queryBase& q) {
             q.addField(_T("id"));
             q.addField(_T("name"));
             q.addLogic(_T("id"), _T("="), _T("2"));
         },
         _T("select id,name id = '2'")},
        {_T("SELECT id,name,fc id = 2"), nullptr, _T("select id,name,fc id = '2'")},
        {nullptr,
         [](queryBase& q) {
             q.addField(_T("id"));
             q.addField(_T("name"));
             q.addField(_T("fc"));
             q.addLogic(_T("id"), _T("="), _T("2"));
         },
         _T("select id,name,fc id = '2'")},
        {_T("select id,name,fc id = 2 and name = '3'"), nullptr, _T("select id,name,fc id = '2' and name = '3'")},
        {nullptr,
         [](queryBase& q) {
             q.addField(_T("id"));
             q.addField(_T("name"));
             q.addField(_T("fc"));
             q.addLogic(_T("id"), _T("="), _T("2"));
             q.addLogic(_T("and"), _T("name"), _T("="), _T("3"));
         },
         _T("select id,name,fc id = '2' and name = '3'")},
        {_T("select id,name,fc IN '1','2','3'"), nullptr, _T("select id,name,fc in '1','2','3'")},
        {nullptr,
         [](queryBase& q) {
             q.addField(_T("id"));
             q.addField(_T("name"));
             q.addField(_T("fc"));
             // Values added without a field or operator collect, in order of the calls, in one
             // list behind in.
             q.addSeekKeyValue(_T("1"), false);
             q.addSeekKeyValue(_T("2"), false);
             q.addSeekKeyValue(_T("3"), false);
         },
         _T("select id,name,fc in '1','2','3'")},
        {_T("IN '1','2','3'"), nullptr, _T("in '1','2','3'")},
        {_T("IN 1,2,3"), nullptr, _T("in '1','2','3'")},
        {nullptr,
         [](queryBase& q) {
             q.addSeekKeyValue(_T("1"), false);
             q.addSeekKeyValue(_T("2"), false);
             q.addSeekKeyValue(_T("3"), false);
         },
         _T("in '1','2','3'")},
        {_T("select = 1"), nullptr, _T("select = '1'")},
        {nullptr, [](queryBase& q) { q.addLogic(_T("select"), _T("="), _T("1")); }, _T("select = '1'")},
        {_T("in <> 1"), nullptr, _T("in <> '1'")},
        {nullptr, [](queryBase& q) { q.addLogic(_T("in"), _T("<>"), _T("1")); }, _T("in <> '1'")},
    };
    // With automatic escaping an ampersand in the text is an ordinary character, so abc&& comes
    // back as four of them. Only the outer quotes delimit the value: in 'ab'c' the middle quote
    // belongs to it and is escaped, and a missing closing quote is accepted.
    const step escaped[] = {
        {_T("code = ab'c"), nullptr, _T("code = 'ab&'c'")},
        {_T("code = ab&c"), nullptr, _T("code = 'ab&&c'")},
        {_T("code = abc&"), nullptr, _T("code = 'abc&&'")},
        {_T("code = abc&&"), nullptr, _T("code = 'abc&&&&'")},
        {_T("code = 'abc&'"), nullptr, _T("code = 'abc&&'")},
        {_T("code = 'abc&&'"), nullptr, _T("code = 'abc&&&&'")},
        {_T("code = 'ab'c'"), nullptr, _T("code = 'ab&'c'")},
        {_T("code = 'abc''"), nullptr, _T("code = 'abc&''")},
        {_T("code = abc'"), nullptr, _T("code = 'abc&''")},
        {_T("code = 'abc"), nullptr, _T("code = 'abc'")},
        {_T("code = &abc"), nullptr, _T("code = '&&abc'")},
    };

    queryBase q;
    auto run = [&q](const step& s, bool autoEscape) {
        if (s.text) q.queryString(s.text, autoEscape);
        else
        {
            // addField appends, so without this the fields of an earlier step would show up in the
            // next built text.
            q.queryString(_T(""), false);
            s.build(q);
        }
        const _TCHAR* got = q.toString();
        // The null test comes first because a string must not be built from a null pointer.
        BOOST_CHECK_MESSAGE(got && _tstring(got) == s.expected,
                            "queryString" << " (" << shown(s.expected) << " <> " << shown(got) << ")");
    };
    for (const step& s : plain) run(s, false);
    for (const step& s : escaped) run(s, true);
}

void testResultFieldCase(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    // A "test" database left by an earlier run is dropped, so that createTestDatabase starts
    // without one.
    if (db->open(testUri(_T("test"), _T("test")), 0, -2, nullptr, nullptr)) db->drop();
    createTestDatabase(db);
    // Runs before testLogic, which changes the type of "name" in the schema held by the same
    // connection.
    testResultField(db);
    testResultDef();
    testLogic(db);
    testQueryString();
}

} // namespace qmcheckcore
