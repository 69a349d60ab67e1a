// Builds lists of field definitions and checks lookup by index, name and alias, the layout of
// positions and null bits, and copying. Definitions go in through push_back, which stores a copy,
// and the name index has to follow every removal, alias and clear. Layout is a separate step,
// calcFieldPos, run once the fields are in the list. Lists come from create or clone and are given
// back through release. The module name must be defined ahead of the Boost header, which then
// supplies the test module's setup.
#define BOOST_TEST_MODULE fielddefs
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/client/fielddefs.h>

#include "../../../../../support/testSupport.h"
#include "../schemaBlock.h"

#include <memory>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using testsupport::schemaBlock;
using testsupport::T;
using testsupport::U8;

namespace
{

// Lets unique_ptr give a list back through release() instead of delete. No null check is needed,
// since unique_ptr calls its deleter only for a non-null pointer.
struct releaser
{
    void operator()(fielddefs* p) const { p->release(); }
};
typedef std::unique_ptr<fielddefs, releaser> fielddefsPtr;

fielddef makeField(const char* name, unsigned char type, unsigned short len, bool nullable = false)
{
    fielddef fd;
    fd.setNameA(name);
    fd.schemaCodePage = 65001;
    fd.type = type;
    fd.len = len;
    fd.setNullable(nullable);
    return fd;
}

// Three fields: id, name, code.
fielddefsPtr threeFields()
{
    fielddefsPtr fds(fielddefs::create());
    // These locals die before the list does, so push_back has to copy them. Their order fixes the
    // indexes the cases rely on: id is 0, name 1, code 2.
    fielddef a = makeField("id", ft_integer, 4), b = makeField("name", ft_myvarchar, 21),
             c = makeField("code", ft_string, 8);
    fds->push_back(&a);
    fds->push_back(&b);
    fds->push_back(&c);
    return fds;
}

} // namespace

BOOST_AUTO_TEST_SUITE(field_definition_lists)

BOOST_AUTO_TEST_CASE(lookups_by_name)
{
    fielddefsPtr fds = threeFields();
    BOOST_TEST(fds->size() == 3);
    BOOST_TEST(fds->indexByName(T("name").c_str()) == 1);
    BOOST_TEST(fds->indexByName(T("nothing").c_str()) == -1);
    BOOST_TEST(std::string((*fds)[T("code").c_str()].nameA()) == "code");
    // An unknown name gives a shared dummy definition and no exception. To detect a miss, compare
    // the address or check indexByName for -1.
    const fielddef& missing = (*fds)[T("nothing").c_str()];
    BOOST_TEST(&missing == &fielddefs::dummyFd());
    BOOST_TEST(std::string(missing.nameA()) == "Invalid filed");
    BOOST_TEST(missing.type == ft_integer);
    // The unary plus makes a temporary int, so BOOST_TEST does not bind a reference to the member
    // itself.
    BOOST_TEST(+missing.len == 2);
    BOOST_TEST(fds->checkIndex(2));
    BOOST_TEST(!fds->checkIndex(3));
    BOOST_TEST(!fds->checkIndex(-1));
}

// Fields behind the removed one move down, so the name index must be renumbered: code goes from 2
// to 1 and name from 1 to 0.
BOOST_AUTO_TEST_CASE(remove_moves_the_index)
{
    fielddefsPtr fds = threeFields();
    fds->remove(0);
    BOOST_TEST(fds->size() == 2);
    BOOST_TEST(fds->indexByName(T("code").c_str()) == 1);
    BOOST_TEST(fds->indexByName(T("name").c_str()) == 0);
    BOOST_TEST(fds->indexByName(T("id").c_str()) == -1);
    fds->clear();
    BOOST_TEST(fds->size() == 0);
    BOOST_TEST(fds->indexByName(T("code").c_str()) == -1);
}

BOOST_AUTO_TEST_CASE(aliases)
{
    fielddefsPtr fds = threeFields();
    fds->addAliasName(1, T("title").c_str());
    BOOST_TEST(fds->indexByName(T("title").c_str()) == 1);
    BOOST_TEST(fds->indexByName(T("name").c_str()) == 1);
    BOOST_TEST(U8((*fds)[1].name()) == "title");
    BOOST_TEST(&(*fds)[T("title").c_str()] == &(*fds)[1]);

    // A map applies to the fields appended after it is set, once.
    fdNmaeAlias map;
    map.set(T("price").c_str(), T("\xe4\xbe\xa1\xe6\xa0\xbc").c_str()); // 価格
    map.set(T("code").c_str(), T("again").c_str());
    // The list keeps a pointer to the map, not a copy. It is detached below before the map
    // changes, and the map, declared later, is destroyed before the list.
    fds->setAliases(&map);
    BOOST_TEST(fds->aliases() == &map);
    fielddef price = makeField("price", ft_integer, 4), qty = makeField("qty", ft_integer, 2);
    fds->push_back(&price);
    fds->push_back(&qty);
    // Unlike addAliasName, a map replaces the name: the field is found under its alias and no
    // longer under price.
    BOOST_TEST(fds->indexByName(T("\xe4\xbe\xa1\xe6\xa0\xbc").c_str()) == 3);
    BOOST_TEST(fds->indexByName(T("price").c_str()) == -1);
    BOOST_TEST(std::string((*fds)[3].nameA()) == "\xe4\xbe\xa1\xe6\xa0\xbc");
    BOOST_TEST(fds->indexByName(T("qty").c_str()) == 4);
    BOOST_TEST(fds->indexByName(T("code").c_str()) == 2); // appended before the map
    fds->setAliases(nullptr);

    BOOST_TEST(map.size() == 2);
    BOOST_TEST(U8(map.get(T("code").c_str())) == "again");
    BOOST_TEST(U8(map.get(T("none").c_str())) == "");
    // resolv runs opposite to get, from alias to original. Here "code" is an original and not an
    // alias, so resolving it gives an empty string.
    BOOST_TEST(U8(map.resolv(T("again").c_str())) == "code");
    BOOST_TEST(U8(map.resolv(T("code").c_str())) == "");
    map.set(T("code").c_str(), T("second").c_str());
    BOOST_TEST(U8(map.get(T("code").c_str())) == "second");
    fdNmaeAlias copy(map);
    map.clear();
    BOOST_TEST(map.size() == 0);
    BOOST_TEST(U8(copy.get(T("code").c_str())) == "second");
}

BOOST_AUTO_TEST_CASE(push_back_copies_and_clears_the_changed_mark)
{
    fielddefsPtr fds(fielddefs::create());
    fielddef a = makeField("a", ft_integer, 4, true);
    a.setChanged(true);
    // Being nullable is not enough for mysqlnullEnable(): it turns true once a nullable field with
    // a null byte count of 1 is added.
    a.nullByteCount = 0;
    fds->push_back(&a);
    BOOST_TEST(!(*fds)[0].isChanged());
    BOOST_TEST(!fds->mysqlnullEnable()); // nullable, but without null bytes
    a.nullByteCount = 1;
    fds->push_back(&a);
    BOOST_TEST(fds->mysqlnullEnable());
    (*fds)[0].setChanged(true);
    (*fds)[1].setChanged(true);
    fds->resetUpdateIndicator();
    BOOST_TEST(!(*fds)[0].isChanged());
    BOOST_TEST(!(*fds)[1].isChanged());
}

// calcFieldPos lays out the fields from the given index to the end as an image of their own, with
// positions and null bits starting again at 0. Fields of 4, 2 and 3 bytes get positions 0, 4 and
// 6, and one null byte makes the total 10.
BOOST_AUTO_TEST_CASE(groups_laid_out_as_images)
{
    fielddefsPtr fds = threeFields();
    fielddef n1 = makeField("n1", ft_integer, 4, true), n2 = makeField("n2", ft_integer, 2, true),
             n3 = makeField("n3", ft_string, 3);
    n1.pos = 99;
    fds->calcFieldPos(0, true);
    fds->push_back(&n1);
    fds->push_back(&n2);
    fds->push_back(&n3);
    fds->calcFieldPos(3, true);
    BOOST_TEST((*fds)[3].pos == 0);
    BOOST_TEST((*fds)[4].pos == 4);
    BOOST_TEST((*fds)[5].pos == 6);
    BOOST_TEST((*fds)[3].nullbit() == 0);
    BOOST_TEST((*fds)[4].nullbit() == 1);
    // n3 is not nullable but still reports the null byte of its group.
    BOOST_TEST((*fds)[5].nullbytes() == 1);
    BOOST_TEST((*fds)[0].nullbytes() == 0);
    BOOST_TEST(fds->totalFieldLen() == 6 + 1 + 3);

    // Without null mode the fields lose their nullability.
    fds->calcFieldPos(3, false);
    BOOST_TEST(!(*fds)[3].isNullable());
    BOOST_TEST(!(*fds)[3].isDefaultNull());
    BOOST_TEST((*fds)[5].nullbytes() == 0);
    BOOST_TEST(fds->totalFieldLen() == 9u);
    // The list has six fields, so index 6 is just past the end.
    fds->calcFieldPos(6, true); // nothing to lay out
    BOOST_TEST(fds->totalFieldLen() == 9u);
}

BOOST_AUTO_TEST_CASE(all_fields_of_a_table)
{
    schemaBlock b(4, 0);
    b.field(0, ft_integer, 4);
    b.field(1, ft_string, 10);
    b.field(2, ft_myblob, 10);
    b.field(3, ft_mytext, 9);
    b.td().calcReclordlen();
    fielddefsPtr fds(fielddefs::create());
    fds->addAllFields(&b.td());
    BOOST_TEST(fds->size() == 4);
    BOOST_TEST(fds->indexByName(T("f03").c_str()) == 3);
    BOOST_TEST((*fds)[1].padCharOptions == (FD_PAD_USE | FD_PAD_TRIM)); // pad defaults
    // One buffer for each of the two blob-type fields, myblob and mytext.
    BOOST_TEST(fds->blobBufferCount() == 2u);
    BOOST_TEST(b.fd(1).padCharOptions == 0); // the definition itself is untouched

    fielddefsPtr more(fielddefs::create());
    more->append(fds.get());
    BOOST_TEST(more->size() == 4);
    BOOST_TEST(more->canUnion(*fds));
    more->addAliasName(0, T("renamed").c_str()); // names do not matter
    BOOST_TEST(more->canUnion(*fds));
    (*more)[2].len = 11;
    BOOST_TEST(!more->canUnion(*fds));
    (*more)[2].len = 10;
    (*more)[1].setNullable(true);
    // The length was set back to 10 first, so nullability alone makes the lists differ here.
    BOOST_TEST(!more->canUnion(*fds));
    more->remove(3);
    BOOST_TEST(!more->canUnion(*fds));
}

BOOST_AUTO_TEST_CASE(copies_and_shared_parts)
{
    fielddefsPtr fds = threeFields();
    fds->setLogicalToString(true);
    fds->blobPushBack(new char[8]);
    BOOST_TEST(fds->myDateTimeValueByBtrv());
    // The clone takes the fields and their name index, but has its own string buffer and starts
    // without blob buffers.
    fielddefsPtr c(fds->clone());
    BOOST_TEST(c->size() == 3);
    BOOST_TEST(c->indexByName(T("code").c_str()) == 2);
    BOOST_TEST(c->cv() != fds->cv());
    BOOST_TEST(c->strBufs() != fds->strBufs());
    BOOST_TEST(c->strBufs()->size() == 4096u);
    BOOST_TEST(!c->logicalToString()); // fresh options
    BOOST_TEST(c->blobBufferCount() == 0u);

    fielddefsPtr d(fielddefs::create());
    d->setLogicalToString(true);
    *d = *fds;
    BOOST_TEST(d->size() == 3);
    BOOST_TEST(d->logicalToString()); // the shared part stays

    fds->blobResize(3);
    BOOST_TEST(fds->blobBufferCount() == 3u);
    fds->blobClear();
    BOOST_TEST(fds->blobBufferCount() == 0u);

    // The list's blob handles die with it.
    const char data[] = "x";
    blobHandle h = fds->blobHandles().add(data);
    BOOST_TEST(resolveBlobHandle(h) == (const unsigned char*)data);
    // A handle is resolved without naming a list, so its registration has to end with the list, or
    // h would still lead to the data.
    fds.reset();
    BOOST_TEST(resolveBlobHandle(h) == nullptr);
}

BOOST_AUTO_TEST_SUITE_END()
