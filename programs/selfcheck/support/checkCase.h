#pragma once
// Registration of the self-check suites and cases.
//
// QMCHECK_SUITE(name) opens a suite under the master suite (opening one of
// the same name again continues it, in its first place) and
// QMCHECK_SUITE_END() closes it. QMCHECK_CASE(name, fixture) declares a
// case of the open suite, registered under its name, followed by its body;
// the body is a member of a type derived from the fixture (noFixture for
// none). Its invoker sets three checkpoints: the name in double quotes and
// " fixture entry." before the fixture is made, " entry." before the body
// and " exit." after it; so a failure while making the fixture names the
// first and one in the body the second. The fixture goes after the last,
// and when the body ends early.
//
// Suites and cases carry no decorators and keep the order in which they
// stand in the program.

#include <boost/test/unit_test.hpp>

#define QMCHECK_SUITE(suite_name)                                                                   \
    namespace suite_name##_suite                                                                    \
    {                                                                                               \
    BOOST_AUTO_TU_REGISTRAR(suite_name)(BOOST_STRINGIZE(suite_name), __FILE__, __LINE__,            \
                                        boost::unit_test::decorator::collector_t::instance());

#define QMCHECK_SUITE_END() BOOST_AUTO_TEST_SUITE_END()

#define QMCHECK_CASE(case_name, F)                                                                  \
    struct case_name##_case : public F                                                              \
    {                                                                                               \
        void test_method();                                                                         \
    };                                                                                              \
    static void case_name##_invoker()                                                               \
    {                                                                                               \
        BOOST_TEST_CHECKPOINT('"' << #case_name << "\" fixture entry.");                            \
        case_name##_case t;                                                                         \
        BOOST_TEST_CHECKPOINT('"' << #case_name << "\" entry.");                                    \
        t.test_method();                                                                            \
        BOOST_TEST_CHECKPOINT('"' << #case_name << "\" exit.");                                     \
    }                                                                                               \
    BOOST_AUTO_TU_REGISTRAR(case_name)(                                                             \
        boost::unit_test::make_test_case(&case_name##_invoker, #case_name, __FILE__, __LINE__),     \
        boost::unit_test::decorator::collector_t::instance());                                      \
    void case_name##_case::test_method()
