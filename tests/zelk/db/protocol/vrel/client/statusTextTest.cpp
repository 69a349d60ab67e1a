// Checks how client statuses become text, along three paths that share the same messages: written
// into a caller's buffer, formatted with a table name or shown in a message box, and carried by an
// exception. The status table comes first, and the later cases lean on its sentences for statuses
// such as -14, -17 and 84. The exception cases then follow a status through the throw into the
// error code, the message and what(). The message box handler is state shared by the whole
// process, so the case that installs one also removes it.
#define BOOST_TEST_MODULE status_text
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>

#include "../../../../../support/testSupport.h"

#include <functional>

using namespace zelk::db::protocol::vrel::client;
using testsupport::T;
using testsupport::U8;

namespace
{
// The buffer has 512 characters whatever size says, so size must not exceed 512. A smaller size
// makes getErrorMessage believe in a shorter buffer, which is how truncation is tested. U8 turns
// the result into a std::string, so one literal serves as the expected value.
std::string text(int status, unsigned int size = 512)
{
    _TCHAR buf[512];
    return U8(nstable::getErrorMessage(status, buf, size));
}

// Builds the fallback sentence for a status without a text of its own. The suffix goes between the
// number and the full stop: code "1" with " of mysql error codes" ends the second line as "1 of
// mysql error codes.".
std::string generic(const char* code, const char* suffix)
{
    return std::string("The error occurred by database operation. \nThe error code is ") + code +
           suffix + ".\nProcessing is stopped.";
}
} // namespace

BOOST_AUTO_TEST_CASE(every_status_text)
{
    // The texts are compared character by character, so spelling, double blanks and the trailing
    // blank of status 46 belong to the expected value. Statuses 84, 85 and 88 share one sentence.
    const std::pair<int, const char*> fixed[] = {
        {5, "Illegal duplicate key value"},
        {20, "Client database engine cannot be loaded"},
        {25, "Cannot create databse. Please check the database exists already."},
        {46, "Does not have access rights of changes\nThe table is opened read-only or its password is not right. "},
        {80, "Change of this record is conflicted with other user's"},
        {84, "This record is locked already by other user"},
        {85, "This record is locked already by other user"},
        {88, "This record is locked already by other user"},
        {-3, "This table has not been opened yet"},
        {-4, "This table is still during a transaction.It cannot close"},
        {-5, "Does not have access rights of Updates or Deletes"},
        {-6, "Does not have access rights of Inserts"},
        {-7, "Does not have access rights of Reads"},
        {-8, "Memory was not able to be allocated"},
        {-9, "This field is used by the key,that  cannot be deleted"},
        {-10, "There are too many tables"},
        {-11, "Primarykey number is invalid"},
        {-12, "Parentkey number is invalid"},
        {-13, "Replicakey number is invalid"},
        {-14, "The field index is out of range"},
        {-15, "This item is deleted already"},
        {-16, "It is over the maximum of the table which can be opened"},
        {-17, "This database has not been opened yet"},
        {-18, "The specified table name is not found"},
        {-19, "The database version was different or it has damaged"},
        {-20, "Illegal duplicate field name"},
        {-21, "The table index is out of range"},
        {-22, "The user name or The password is invalid."},
        {-23, "There are too many fields"},
        {-24, "The filter character string has an error"},
        {-25, "Field length is out of range"},
        {-26, "The specified key type cannot be used"},
        {-27, "If Note or a Lvar type is not the last of a record, it will not become"},
        {-28, "There is no definition of the origin to convert"},
        {-29, "A variable-length table needs to be specified"},
        {-30, "A Note Lvar or Varbinary type is required for the field of the last of a variable-length table."},
        {-32, "The owner name is too long"},
        {-33, "It cannot delete because of relationship"},
        {-34, "There is no space of the auto increment number"},
        {-35, "It is not opened table or invalid the record length definition"},
        {-36, "The field value is not right"},
        {-37, "The length of the variable-length record is over buffer size."},
        {-42, "this field type is not supported."},
        {-45, "Sql perse error."},
    };
    for (const auto& f : fixed)
        BOOST_TEST(text(f.first) == f.second, "status " << f.first);

    // Everything else gets the generic sentence; above 25000 a MySQL code.
    const std::tuple<int, const char*, const char*> others[] = {
        {0, "0", ""},          {4, "4", ""},     {9, "9", ""},
        {-1, "-1", ""},        {-31, "-31", ""}, {-44, "-44", ""},
        {25000, "25000", ""},  {25001, "1", " of mysql error codes"},
        {26146, "1146", " of mysql error codes"},
    };
    // The limit itself is still an ordinary status: 25000 prints as 25000, while 25001 prints as 1
    // and 26146 as 1146, both with the MySQL suffix. Zero, 4 and 9 also get the generic sentence
    // here, although the formatter below treats them as no error.
    for (const auto& o : others)
        BOOST_TEST(text(std::get<0>(o)) == generic(std::get<1>(o), std::get<2>(o)),
                   "status " << std::get<0>(o));
}

BOOST_AUTO_TEST_CASE(truncation_and_zero_size)
{
    // The size counts the terminator: 10 leaves nine characters, "Illegal d", and 12 leaves eleven
    // of the generic sentence.
    BOOST_TEST(text(5, 10) == "Illegal d");
    BOOST_TEST(text(-31, 12) == "The error o");
    _TCHAR buf[4] = {'x', 'x', 'x', 0};
    nstable::getErrorMessage(5, buf, 0);
    BOOST_TEST(buf[0] == 'x'); // a zero-size buffer is never written
}

BOOST_AUTO_TEST_CASE(formatter)
{
    _TCHAR out[1024];
    BOOST_TEST(nstable::vrelErr(nullptr, -14, T("customer").c_str(), out) == -14);
    BOOST_TEST(U8(out) == "table_name:customer \nThe field index is out of range");
    // An empty table name drops the whole "table_name:" line instead of printing it with nothing
    // behind it.
    BOOST_TEST(nstable::vrelErr(nullptr, -14, T("").c_str(), out) == -14);
    BOOST_TEST(U8(out) == "The field index is out of range");
    out[0] = 'z';
    // These three statuses return 0 and leave the output alone. The 'z' put there beforehand would
    // be overwritten by even an empty string.
    for (short s : {0, 4, 9}) BOOST_TEST(nstable::vrelErr(nullptr, s, nullptr, out) == 0);
    BOOST_TEST(out[0] == 'z');

    // With a window the text goes to the message box handler.
    std::u16string caption, shown;
    // The lambda holds references to the local strings, so it must be uninstalled before this case
    // returns. A handler left behind would write through dangling references at the next message
    // box.
    zelk::rtl::setMessageBoxHandler(
        [&](zelk::rtl::HWND, const char16_t* t, const char16_t* c, unsigned int type) {
            shown = t;
            caption = c;
            BOOST_TEST(type == (zelk::rtl::MB_ICONERROR | zelk::rtl::MB_SYSTEMMODAL));
            return zelk::rtl::IDOK;
        });
    nstable::vrelErr((zelk::rtl::HWND)1, 84, nullptr, nullptr);
    // BOOST_CHECK reports just the expression, so the UTF-16 strings need no stream output
    // operator.
    BOOST_CHECK(caption == u"vrelErr");
    BOOST_CHECK(shown == u"This record is locked already by other user");
    zelk::rtl::setMessageBoxHandler(nullptr);
}

BOOST_AUTO_TEST_CASE(library_exception)
{
    // The message is the caller's text, a newline, the status text and another newline. Statuses 0
    // and 9 contribute an empty status text here, which leaves the two newlines next to each
    // other.
    const std::tuple<short, const char*> cases[] = {
        {-17, "openTable\nThis database has not been opened yet\n"},
        {0, "openTable\n\n"},
        {9, "openTable\n\n"},
    };
    for (const auto& c : cases)
    {
        try
        {
            nstable::throwError(T("openTable").c_str(), std::get<0>(c));
            // BOOST_FAIL throws a Boost.Test type that is not derived from the library's
            // exception, so the handler below cannot swallow the failure.
            BOOST_FAIL("no exception");
        }
        catch (zelk::rtl::exception& e)
        {
            BOOST_TEST(zelk::rtl::exceptionCode(e) == std::get<0>(c)); // sign-extended
            BOOST_TEST(U8(zelk::rtl::exceptionMessage(e)) == std::get<1>(c));
            // The one type is a standard and a Boost exception.
            BOOST_TEST(dynamic_cast<std::exception*>(&e) != nullptr);
            BOOST_TEST(dynamic_cast<boost::exception*>(&e) != nullptr);
        }
    }
}

// what() gives the status and the text (UTF-8 from either build); the error
// information stays as it was.
BOOST_AUTO_TEST_CASE(what_gives_the_status_and_the_text)
{
    // One way of throwing and what must come out of it. The label is attached to failures through
    // the test context, since the checks are shared by the whole table.
    struct item
    {
        const char* label;
        std::function<void()> throwIt;
        const char* what;
        // Zero stands for both a status 0 and no status at all, because exceptionCode returns 0 in
        // either case. The getCode check further down separates the two.
        int code;
        // A null pointer skips the comparison of the message, as for status 59, whose text is
        // already compared through what().
        const char* message;
    } items[] = {
        {"a status", [] { nstable::throwError(T("Create database : /tmp/x.bdf").c_str(), -17); },
         "status -17: Create database : /tmp/x.bdf\nThis database has not been opened yet", -17,
         "Create database : /tmp/x.bdf\nThis database has not been opened yet\n"},
        {"a status without a text", [] { nstable::throwError(T("").c_str(), (short)0); }, "status 0", 0, "\n\n"},
        {"a status of the generic text", [] { nstable::throwError(T("Open table item").c_str(), 59); },
         "status 59: Open table item\nThe error occurred by database operation. \nThe error code is 59.\n"
         "Processing is stopped.",
         59, nullptr},
        {"no status", [] { zelk::rtl::throwMessage(T("Invalid row index of recordset.").c_str()); },
         "Invalid row index of recordset.", 0, "Invalid row index of recordset."},
        {"text beyond ASCII", [] { zelk::rtl::throwException(5, T("Öffnen 名前\n").c_str()); },
         "status 5: Öffnen 名前", 5, "Öffnen 名前\n"},
        {"neither", [] { throw zelk::rtl::exception(); }, "zelk::rtl::exception", 0, ""},
    };
    for (const item& i : items)
    {
        BOOST_TEST_CONTEXT(i.label)
        {
            try
            {
                i.throwIt();
                BOOST_FAIL("no exception");
            }
            catch (const std::exception& e)
            {
                // The prefix "status N: " appears when a status was attached, and the message's
                // trailing newlines are gone. With the message "\n\n" nothing remains after that,
                // so the colon goes too and the result is plain "status 0".
                BOOST_TEST(std::string(e.what()) == i.what);
                // A cross-cast between two bases of the thrown object. It is required, not merely
                // checked, because the next lines dereference the pointer.
                const boost::exception* b = dynamic_cast<const boost::exception*>(&e);
                BOOST_TEST_REQUIRE(b);
                BOOST_TEST(zelk::rtl::exceptionCode(*b) == i.code);
                if (i.message) BOOST_TEST(U8(zelk::rtl::exceptionMessage(*b)) == i.message);
                // A copy gives the same text.
                const zelk::rtl::exception copy = dynamic_cast<const zelk::rtl::exception&>(e);
                BOOST_TEST(std::string(copy.what()) == i.what);
                // getCode tells a status 0 from none: those with a status
                // are the ones whose what() names it.
                const int* code = zelk::rtl::getCode(copy);
                // rfind with position 0 can match at the start alone, so this is a prefix test. It
                // demands a code pointer exactly where the expected text begins with "status ".
                BOOST_TEST((code != nullptr) == (std::string(i.what).rfind("status ", 0) == 0));
                if (code) BOOST_TEST(*code == i.code);
            }
        }
    }
}
