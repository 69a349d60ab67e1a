#pragma once
// The functions every record call runs, in the client library and in the
// value code it shares with the engines, are marked VREL_HOT: the compiler
// puts them in .text.hot, which the linker lays side by side, so that a
// call touches a few pages of code instead of one or two per function. On
// one CPU with the server every page of code the client touches costs a
// TLB refill on both sides of each round trip.
#define VREL_HOT __attribute__((hot))
// What a record call only rarely runs (a failure, a retry, first use, a
// type or form the common records do not have) is marked VREL_RARE and
// kept out of the hot functions, so that their common path spans as few
// lines of code as it can: each line is cold again at the next call.
#define VREL_RARE __attribute__((cold, noinline))
