// Value layer benchmark: encode, decode and compare a million values of the
// common field types, printing nanoseconds per operation (best of 5 runs).
//
//   build/bin/bench_values_u [count]

#include <zelk/db/protocol/vrel/vrelSchema.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;

namespace
{

// Sizes the buffers and bounds the timed loops, and measure divides by it. main sets it before the
// first bench runs; changing it during a bench would leave the buffers and the loops with
// different sizes.
size_t g_count = 1000000;
// Timed loops that compute something add their sum here, and main prints the total. Being
// unsigned, it wraps around without undefined behaviour.
unsigned long long g_sink = 0; // keeps results alive

// The start value must not be zero: shifting and xoring zero gives zero again, and the generator
// would stay there. As it is fixed, runs with the same count work on the same inputs.
unsigned long long g_seed = 0x9E3779B97F4A7C15ull;
// A xorshift generator. Each of the three steps can be undone, so a non-zero state never turns
// into zero. The whole state is returned, and callers cut the range they need out of it.
unsigned long long nextRandom()
{
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 7;
    g_seed ^= g_seed << 17;
    return g_seed;
}

// Keeps the lowest of five runs, because interruptions by the system can only make a run longer.
// The time is divided by g_count: a run of 5 ms over 1000000 values gives 5 ns. The call through
// std::function happens once per run, not once per value, so its cost vanishes in the result.
// Since run executes five times, whatever it adds to g_sink is added five times.
double measure(const std::function<void()>& run)
{
    double best = 1e30;
    for (int i = 0; i < 5; ++i)
    {
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)g_count;
        if (ns < best) best = ns;
    }
    return best;
}

void report(const char* group, const char* what, double ns)
{
    printf("%-12s %-44s %8.2f ns/op\n", group, what, ns);
}

// Fixed-size images of one field per value.
struct images
{
    unsigned int width;
    std::vector<unsigned char> bytes;
    // The product is computed as size_t because g_count is one, so a large count does not overflow
    // 32 bits. The vector starts out zero-filled.
    images(unsigned int w) : width(w), bytes(w * g_count) {}
    // Image i begins at byte i * width, without a range check. The pointer stays valid as long as
    // the images object lives, since the vector is not resized after construction.
    unsigned char* at(size_t i) { return &bytes[i * width]; }
};

// Runs store, read and compare for each length over the same random values. The order matters:
// read and compare work on the bytes that the store loop has just left in img.
void benchIntegers()
{
    std::vector<long long> values(g_count);
    for (auto& v : values) v = (long long)nextRandom();
    for (unsigned short len : {2, 4, 8})
    {
        // The slots stay 8 bytes wide for each of the three lengths, so all of them step through
        // memory at the same distance and the timings differ by the operation alone.
        images img(8);
        char name[64];
        snprintf(name, sizeof(name), "Integer %u bytes: store", len);
        report("integer", name, measure([&] {
                   for (size_t i = 0; i < g_count; ++i) storeValue64(ft_integer, len, img.at(i), values[i]);
               }));
        snprintf(name, sizeof(name), "Integer %u bytes: read", len);
        report("integer", name, measure([&] {
                   long long s = 0;
                   for (size_t i = 0; i < g_count; ++i) s += readValue64(ft_integer, len, img.at(i));
                   g_sink += (unsigned long long)s;
               }));
        compFunc f = getCompFunc(ft_integer, len, eEqual, 0);
        snprintf(name, sizeof(name), "Integer %u bytes: compare", len);
        report("integer", name, measure([&] {
                   int s = 0;
                   // Compares neighbours, so it starts at 1 and makes g_count - 1 calls, while
                   // measure still divides by g_count. With a million values the difference does
                   // not show.
                   for (size_t i = 1; i < g_count; ++i)
                       s += f((const char*)img.at(i - 1), (const char*)img.at(i), len);
                   g_sink += (unsigned long long)s;
               }));
    }
}

void benchDoubles()
{
    std::vector<double> values(g_count);
    // Dividing a signed 64-bit number by 1e9 gives values between about -9.22e9 and 9.22e9 with a
    // fractional part. The same values feed the currency conversion at the end.
    for (auto& v : values) v = (double)(long long)nextRandom() / 1e9;
    images img(8);
    report("float", "Float 8 bytes: store", measure([&] {
               for (size_t i = 0; i < g_count; ++i) storeValueDbl(ft_float, 8, img.at(i), values[i]);
           }));
    report("float", "Float 8 bytes: read", measure([&] {
               double s = 0;
               for (size_t i = 0; i < g_count; ++i) s += readValueDbl(ft_float, 8, img.at(i));
               g_sink += (unsigned long long)(long long)s;
           }));
    compFunc f = getCompFunc(ft_float, 8, eEqual, 0);
    report("float", "Float 8 bytes: compare", measure([&] {
               int s = 0;
               for (size_t i = 1; i < g_count; ++i) s += f((const char*)img.at(i - 1), (const char*)img.at(i), 8);
               g_sink += (unsigned long long)s;
           }));
    report("currency", "Currency from double", measure([&] {
               long long s = 0;
               for (size_t i = 0; i < g_count; ++i) s += currencyFromDouble(values[i]);
               g_sink += (unsigned long long)s;
           }));
}

void benchDecimals()
{
    std::vector<std::string> texts(g_count);
    for (auto& t : texts)
    {
        char buf[40];
        // The remainder runs from 0 to 99999999999, so v counts hundredths from -50000000000 to
        // 49999999999. That is at most nine digits before the point and two after it, well inside
        // the 15 digits with 2 decimals that the codec is set up for.
        long long v = (long long)(nextRandom() % 100000000000ull) - 50000000000ll;
        snprintf(buf, sizeof(buf), "%lld.%02d", v / 100, (int)((v < 0 ? -v : v) % 100));
        t = buf;
    }
    decimalCodec c;
    c.init(15, 2);
    // The codec is asked for the length after init has given it its digits, and this length is
    // both the slot width and the length handed to getCompFunc.
    const unsigned int len = c.storedLen();
    images img(len);
    report("decimal", "myDecimal(15,2): text to stored bytes", measure([&] {
               for (size_t i = 0; i < g_count; ++i)
               {
                   // The codec is set up again for each value here and in the decode loop below,
                   // so both timings include the cost of init.
                   c.init(15, 2);
                   c.fromString(texts[i].c_str());
                   c.writeStored(img.at(i));
               }
           }));
    report("decimal", "myDecimal(15,2): stored bytes to text", measure([&] {
               char out[DECIMAL_TEXT_SIZE];
               unsigned long long s = 0;
               for (size_t i = 0; i < g_count; ++i)
               {
                   c.init(15, 2);
                   c.readStored(img.at(i));
                   s += c.toString(out);
               }
               g_sink += s;
           }));
    compFunc f = getCompFunc(ft_mydecimal, len, eEqual, 0);
    report("decimal", "myDecimal(15,2): compare", measure([&] {
               int s = 0;
               for (size_t i = 1; i < g_count; ++i)
                   s += f((const char*)img.at(i - 1), (const char*)img.at(i), len);
               g_sink += (unsigned long long)s;
           }));
    std::vector<double> values(g_count);
    // The remainder is taken before the division, so the values run from 0.00 to 99999999.99. They
    // are never negative and carry two decimals, as the calls below expect.
    for (auto& v : values) v = (double)(long long)(nextRandom() % 10000000000ull) / 100.0;
    images packed(8);
    report("decimal", "Decimal 8 bytes, 2 decimals: store double", measure([&] {
               for (size_t i = 0; i < g_count; ++i) storeValueDecimal(ft_decimal, 8, 2, packed.at(i), values[i]);
           }));
    report("decimal", "Decimal 8 bytes, 2 decimals: read double", measure([&] {
               double s = 0;
               for (size_t i = 0; i < g_count; ++i) s += readValueDecimal(ft_decimal, 8, 2, packed.at(i));
               g_sink += (unsigned long long)(long long)s;
           }));
}

void benchDateTimes()
{
    // These values are prepared outside the timed loops and shared by the myDateTime and
    // maDateTime loops, which makes the timings of the two classes comparable.
    std::vector<long long> internal(g_count);
    for (auto& v : internal)
    {
        myDateTime dt(6, true);
        unsigned long long r = nextRandom();
        dt.setParts(1970 + (int)(r % 60), 1 + (int)(r >> 8) % 12, 1 + (int)(r >> 16) % 28,
                    (int)(r >> 24) % 24, (int)(r >> 32) % 60, (int)(r >> 40) % 60,
                    (unsigned int)((r >> 44) % 1000000));
        v = dt.internalValue();
    }
    const unsigned int len = myDateTimeStoredLen(6, true);
    images img(8);
    // One object serves all the myDateTime loops, so constructing it is not part of any timing.
    myDateTime dt(6, true);
    report("datetime", "myDateTime(6): encode to stored bytes", measure([&] {
               for (size_t i = 0; i < g_count; ++i)
               {
                   // Two forms of a value are in play: internalValue is the one kept in the
                   // vector, getValue the one written to the stored bytes. The decode loop goes
                   // the other way, through setValue and internalValue.
                   dt.setInternalValue(internal[i]);
                   storeValue64(ft_mydatetime, (unsigned short)len, img.at(i), dt.getValue());
               }
           }));
    report("datetime", "myDateTime(6): decode stored bytes", measure([&] {
               unsigned long long s = 0;
               for (size_t i = 0; i < g_count; ++i)
               {
                   dt.setValue(readValue64(ft_mydatetime, (unsigned short)len, img.at(i)));
                   s += (unsigned long long)dt.internalValue();
               }
               g_sink += s;
           }));
    compFunc f = getCompFunc(ft_mydatetime, (unsigned short)len, eEqual, 0);
    report("datetime", "myDateTime(6): compare", measure([&] {
               int s = 0;
               for (size_t i = 1; i < g_count; ++i)
                   s += f((const char*)img.at(i - 1), (const char*)img.at(i), len);
               g_sink += (unsigned long long)s;
           }));
    report("datetime", "myDateTime(6): to text", measure([&] {
               char buf[40];
               unsigned long long s = 0;
               for (size_t i = 0; i < g_count; ++i)
               {
                   dt.setInternalValue(internal[i]);
                   // One character of the text goes into the sum so that the formatting has a
                   // visible result. Index 18 relies on the text having at least 19 characters.
                   s += (unsigned char)dt.toString(buf, sizeof(buf))[18];
               }
               g_sink += s;
           }));
    // The texts are made before the clock starts, so the loop below times parsing and not
    // formatting.
    std::vector<std::string> texts(g_count);
    for (size_t i = 0; i < g_count; ++i)
    {
        char buf[40];
        dt.setInternalValue(internal[i]);
        texts[i] = dt.toString(buf, sizeof(buf));
    }
    report("datetime", "myDateTime(6): from text", measure([&] {
               unsigned long long s = 0;
               for (size_t i = 0; i < g_count; ++i)
               {
                   dt = texts[i].c_str();
                   s += (unsigned long long)dt.internalValue();
               }
               g_sink += s;
           }));
    // From here on img is overwritten with what maDateTime encodes, so the myDateTime loops that
    // need its bytes must stay above this point.
    maDateTime ma(6, true);
    report("datetime", "maDateTime(6): encode to stored bytes", measure([&] {
               for (size_t i = 0; i < g_count; ++i)
               {
                   ma.setInternalValue(internal[i]);
                   storeValue64(ft_mydatetime, (unsigned short)len, img.at(i), ma.getValue());
               }
           }));
    report("datetime", "maDateTime(6): decode stored bytes", measure([&] {
               unsigned long long s = 0;
               for (size_t i = 0; i < g_count; ++i)
               {
                   ma.setValue(readValue64(ft_mydatetime, (unsigned short)len, img.at(i)));
                   s += (unsigned long long)ma.internalValue();
               }
               g_sink += s;
           }));
    myTimeStamp ts(3, true);
    images tsImg(8);
    report("timestamp", "myTimeStamp(3): encode to stored bytes", measure([&] {
               for (size_t i = 0; i < g_count; ++i)
               {
                   // The first argument is just the low 32 bits of the internal value, so these
                   // stamps do not stand for the same dates as above. The second one runs from 0
                   // to 999 and starts over.
                   ts.setParts((unsigned int)internal[i], (unsigned int)(i % 1000));
                   storeValue64(ft_mytimestamp, 6, tsImg.at(i), ts.getValue());
               }
           }));
    report("timestamp", "myTimeStamp(3): decode stored bytes", measure([&] {
               unsigned long long s = 0;
               for (size_t i = 0; i < g_count; ++i)
               {
                   ts.setValue(readValue64(ft_mytimestamp, 6, tsImg.at(i)));
                   s += (unsigned long long)ts.internalValue();
               }
               g_sink += s;
           }));
}

void benchTexts()
{
    // myVarChar(30) with a 1-byte prefix; names of 4 to 30 letters.
    const unsigned int width = 32;
    // A slot holds the prefix byte and up to 30 letters, 31 bytes in all, which leaves one byte of
    // the 32 unused.
    images img(width);
    for (size_t i = 0; i < g_count; ++i)
    {
        unsigned long long r = nextRandom();
        unsigned int n = 4 + (unsigned int)(r % 27);
        unsigned char* p = img.at(i);
        p[0] = (unsigned char)n;
        // The first three letters come from a to d, the rest from A to D. With four choices per
        // letter, two neighbours differ in the first letter in about 3 of 4 cases and share all
        // three in about 1 of 64, so many comparisons can be decided early.
        for (unsigned int k = 0; k < n; ++k)
            p[1 + k] = (unsigned char)((k < 3 ? 'a' : 'A') + (nextRandom() % 4));
    }
    compFunc whole = getCompFunc(ft_myvarchar, width, eEqual | COMP_WHOLE_VALUE, 1);
    compFunc prefix = getCompFunc(ft_myvarchar, width, eEqual, 1);
    compFunc ci = getCompFunc(ft_myvarchar, width, (char)(eEqual | COMP_WHOLE_VALUE | COMP_CASE_INSENSITIVE), 1);
    // The init-capture f = f gives the lambda a variable of its own, because C++17 does not allow
    // a structured binding to be captured directly.
    for (auto [name, f] : {std::pair<const char*, compFunc>{"myVarChar(30): compare whole", whole},
                           {"myVarChar(30): compare prefix", prefix},
                           {"myVarChar(30): compare case-insensitive", ci}})
        report("text", name, measure([&, f = f] {
                   int s = 0;
                   for (size_t i = 1; i < g_count; ++i)
                       s += f((const char*)img.at(i - 1), (const char*)img.at(i), width);
                   g_sink += (unsigned long long)s;
               }));
    images wide(2 * width + 2);
    for (size_t i = 0; i < g_count; ++i)
    {
        unsigned char* p = wide.at(i);
        const unsigned char* src = img.at(i);
        // The prefix counts bytes, not characters: 30 letters give 60, which still fits into one
        // byte. With the prefix the longest value takes 61 of the 66 bytes in a slot.
        p[0] = (unsigned char)(2 * src[0]);
        for (unsigned int k = 0; k < src[0]; ++k)
        {
            char16_t u = src[1 + k];
            // Copied with memcpy because the text starts behind a one-byte prefix: the offset 1 +
            // 2 * k is odd, and a direct char16_t store there would be misaligned.
            memcpy(p + 1 + 2 * k, &u, 2);
        }
    }
    compFunc w = getCompFunc(ft_mywvarchar, (unsigned short)(2 * width + 2), eEqual | COMP_WHOLE_VALUE, 1);
    report("text", "myWVarChar(30): compare whole", measure([&] {
               int s = 0;
               for (size_t i = 1; i < g_count; ++i)
                   s += w((const char*)wide.at(i - 1), (const char*)wide.at(i), 0);
               g_sink += (unsigned long long)s;
           }));
}

} // namespace

// The count has to be settled before the first bench, which sizes its buffers from it. The benches
// draw from one random sequence, so changing their order changes the data they measure.
int main(int argc, char** argv)
{
    // strtoull gives 0 for a text that is not a number, and the next line raises that to 2, the
    // smallest count with a pair to compare.
    if (argc > 1) g_count = (size_t)std::strtoull(argv[1], nullptr, 10);
    if (g_count < 2) g_count = 2;
    printf("value layer: %zu values per operation, best of 5 runs\n", g_count);
    benchIntegers();
    benchDoubles();
    benchDecimals();
    benchDateTimes();
    benchTexts();
    printf("(checksum %llu)\n", g_sink);
    return 0;
}
