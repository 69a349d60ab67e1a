#pragma once
// Calendar helpers: leap years, Julian day numbers and date texts.
//
// Date texts have the year at character 0, the month at character 5 and the
// day at character 8 ("2018/07/31" or "2018-07-31"); the separators are not
// read. Numbers are read as atol reads them. Every text function exists for
// char and char16_t. Functions that return a text without taking a buffer
// use the calling thread's date buffer (platform.h), valid until the next
// such call on the same thread.

#include "tchar.h"

namespace zelk::rtl
{

// Julian day numbers of landmarks.
const int JULIAN_1900_01_01 = 2415021;
const int JULIAN_1980_01_01 = 2444240;
const int JULIAN_0001_01_01 = 1721426; // proleptic Gregorian calendar

// True for a Gregorian leap year.
bool IsUrudosi(int year);

// The Julian day number of a date text. Exact from 1900-01-01; before 1900
// every year counts 365 days. Month 1 or a negative month adds no month
// days, month 0 counts as December, months above 12 keep adding 31 days.
int JDate2Num(const char16_t* text);
int JDate2Num(const char* text);

// The day number of a year, month and day with the month rules of
// JDate2Num, exact for every year of the proleptic Gregorian calendar.
int julianDayNumber(int year, int month, int day);

// The date of a Julian day number, for every number (proleptic Gregorian).
void julianDayToDate(int julian, int& year, int& month, int& day);

// The text "yyyy/mm/dd" of a Julian day number, or null before 1900-01-01.
// The forms without a buffer use the thread's date buffer.
const _TCHAR* JNum2Date(int julian);
char* JNum2Date(int julian, char* out);
char16_t* JNum2Date(int julian, char16_t* out);

// Writes "yyyy/mm/dd" of a day of a year into out (11 characters at least)
// and returns true; a day beyond December writes 31 December of that year,
// or with rollOver the rest counted into the next year, and returns false.
bool GetDatefromYearSerialDays(int year, int dayOfYear, char* out, bool rollOver);
bool GetDatefromYearSerialDays(int year, int dayOfYear, char16_t* out, bool rollOver);

// The number at character 8.
int GetDate(const char* text);
int GetDate(const char16_t* text);
// The number at character 0, less 1 with previousMonth in January.
int GetYear(const char* text, bool previousMonth);
int GetYear(const char16_t* text, bool previousMonth);
// The number at character 5, less 1 with previousMonth; 0 becomes 12.
int GetMonth(const char* text, bool previousMonth);
int GetMonth(const char16_t* text, bool previousMonth);

// Characters 0-3, 5-6 and 8-9 read as one number (yyyymmdd).
long StrToLongDate(const char* text);
long StrToLongDate(const char16_t* text);

// yyyymmdd as "yyyy/mm/dd" (0 as "0000/00/00"), hhmmss as "hh:mm:ss"; out
// holds 20 characters. Return out.
char* LongToStrDate(long value, char* out);
char16_t* LongToStrDate(long value, char16_t* out);
char* LongToStrTime(long value, char* out);
char16_t* LongToStrTime(long value, char16_t* out);

// The current local date and time as "yyyy/mm/dd hh:mm:ss".
void dateTimeStr(char* buf, unsigned int size);
void dateTimeStr(char16_t* buf, unsigned int size);

} // namespace zelk::rtl
