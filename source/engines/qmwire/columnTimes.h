#pragma once
// Time values of columns: between the time fields of record images (in the
// field's format: legacy, MySQL 5.6 or MariaDB, with its fraction digits)
// and MYSQL_TIME, and time stamps as UTC seconds.

#include "tableShape.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <mysql.h>

namespace qmwire
{

inline constexpr unsigned int POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

void secondsToTime(unsigned long long secs, unsigned int micro, MYSQL_TIME& t);
bool legacyTime(const zelk::db::protocol::vrel::fielddef& fd);
unsigned int fracDigits(const zelk::db::protocol::vrel::fielddef& fd);
// A time value of an image as MYSQL_TIME.
void imageToTime(const zelk::db::protocol::vrel::fielddef& fd, colKind kind, const unsigned char* p, MYSQL_TIME& t);
void timeToImage(const zelk::db::protocol::vrel::fielddef& fd, colKind kind, const MYSQL_TIME& t, unsigned char* p);

} // namespace qmwire
