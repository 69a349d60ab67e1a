#pragma once
// The functions every record call runs, in the client library and in the
// value code it shares with the engines, are marked VREL_HOT: the compiler
// puts them in .text.hot, which the linker lays side by side, so that a
// call touches a few pages of code instead of one or two per function. On
// one CPU with the server every page of code the client touches costs a
// TLB refill on both sides of each round trip.
#define VREL_HOT __attribute__((hot))
