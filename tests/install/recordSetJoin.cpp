// A read into a record set with a join: the orders of at least 10 pieces,
// each joined with the name of its customer, sorted by name and pieces.
// The one argument names the database, as for firstProgram; the tables
// "customer" and "orders" are defined and filled when they are missing.
#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/rtl/exception.h>

#include <cstdio>
#include <initializer_list>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

_tstring interfaceText(const char* text)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(text);
#else
    return text;
#endif
}

struct fieldSpec
{
    const _TCHAR* name;
    unsigned char type;
    unsigned short len; // characters for text, bytes otherwise
};

// Table n with its fields; key k (k = 0, 1, ...) on the field keyFields[k],
// with duplicates where duplicates[k].
void defineTable(dbdef* def, short n, const _TCHAR* name, std::initializer_list<fieldSpec> fields,
                 std::initializer_list<short> keyFields, std::initializer_list<bool> duplicates)
{
    tabledef td;
    td.id = n;
    td.setTableName(name);
    td.setFileName(name);
    td.charsetIdx = mysql::CHARSET_UTF8MB4;
    def->insertTable(&td);
    if (def->stat()) nstable::throwError(_T("Insert table"), def->stat());
    short i = 0;
    for (const fieldSpec& f : fields)
    {
        fielddef* fd = def->insertField(n, i++);
        if (!fd) nstable::throwError(_T("Insert field"), def->stat());
        fd->setName(f.name);
        fd->type = f.type;
        if (f.type == ft_myvarchar) fd->setLenByCharnum(f.len);
        else fd->len = f.len;
    }
    short k = 0;
    const bool* dup = duplicates.begin();
    for (short fieldNum : keyFields)
    {
        keydef* kd = def->insertKey(n, k++);
        if (!kd) nstable::throwError(_T("Insert key"), def->stat());
        kd->segCount = 1;
        kd->segments[0].fieldNum = (unsigned char)fieldNum;
        kd->segments[0].flags = SEG_EXTTYPE | SEG_CHANGEABLE | (*dup++ ? SEG_DUPLICATES : 0);
    }
    def->updateTableDef(n);
    if (def->stat()) nstable::throwError(_T("Write table"), def->stat());
}

void defineAndFill(const database_ptr& db)
{
    dbdef* def = db->dbDef();
    if (def->tableNumByName(_T("customer")) < 0)
        defineTable(def, 2, _T("customer"), {{_T("id"), ft_integer, 4}, {_T("name"), ft_myvarchar, 20}}, {0}, {false});
    if (def->tableNumByName(_T("orders")) < 0)
        defineTable(def, 3, _T("orders"),
                    {{_T("id"), ft_integer, 4}, {_T("customer"), ft_integer, 4}, {_T("pieces"), ft_integer, 4}},
                    {0, 1}, {false, true});

    table_ptr customers = openTablePtr(db, _T("customer"));
    const char* names[] = {"Hilde", "Arno", "Berit"};
    for (int id = 1; id <= 3; ++id)
    {
        customers->clearBuffer();
        customers->setFV(_T("id"), id);
        customers->setFVA(_T("name"), names[id - 1]);
        customers->insert();
        if (customers->stat() && customers->stat() != 5) nstable::throwError(_T("Insert customer"), customers.get());
    }
    table_ptr orders = openTablePtr(db, _T("orders"));
    const int rows[][3] = {{1, 2, 40}, {2, 1, 5}, {3, 3, 12}, {4, 2, 10}, {5, 1, 25}, {6, 3, 2}};
    for (const auto& r : rows)
    {
        orders->clearBuffer();
        orders->setFV(_T("id"), r[0]);
        orders->setFV(_T("customer"), r[1]);
        orders->setFV(_T("pieces"), r[2]);
        orders->insert();
        if (orders->stat() && orders->stat() != 5) nstable::throwError(_T("Insert order"), orders.get());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: recordSetJoin databaseUri\n");
        return 2;
    }
    try
    {
        database_ptr db = createDatabasePtr();
        if (!db) nstable::throwError(_T("No engine"), 20);
        uriOpenParams param(interfaceText(argv[1]).c_str());
        param.mode = OPEN_NORMAL;
        if (!db->open(param.uri, param.type, param.mode))
        {
            const short st = db->stat();
            if (st != 11 && st != 12 && st != 172) throwDbError(db, _T("Open database : "), param.uri);
            createDb(db, param);
            openDb(db, param);
        }
        defineAndFill(db);

        // The read: the selected fields of the orders that meet the
        // condition, along key 0 from id 1 on. Reject 0 reads past every
        // order that fails the condition (the default, 1, ends the read at
        // the first one: right for a range along the key).
        activeTable orders(db, _T("orders"));
        recordset rs;
        query q;
        q.select(_T("id"), _T("customer"), _T("pieces")).where(_T("pieces"), _T(">="), 10);
        q.reject(0);
        orders.index(0).keyValue(1).read(rs, q);

        // The join: the value of each row's "customer" is looked up in key 0
        // of "customer"; its name joins the row. Rows without a customer
        // would go (outerJoin keeps them, with a null name).
        activeTable customers(db, _T("customer"));
        q.reset().select(_T("name"));
        customers.index(0).join(rs, q, _T("customer"));

        rs.orderBy(_T("name"), _T("pieces"));
        std::printf("%d orders of at least 10 pieces:\n", (int)rs.size());
        for (size_t i = 0; i < rs.size(); ++i)
        {
            fieldsBase& row = rs[(unsigned int)i];
            std::printf("  %s order %d: %d pieces\n", row[_T("name")].a_str(), row[_T("id")].i(), row[_T("pieces")].i());
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "recordSetJoin: %s\n", e.what());
        return 1;
    }
}
