/*
 * Exercises the factory directly, without loading the shared library. Each test builds its own
 * factory, so no object made by one test can satisfy another. Together the tests fix the two
 * lifetimes behind QueryInterface, one shared object or a new counted one, and the rule that a
 * refused request writes nothing.
 */
#include "DataSourceFactory.h"

#include <ZelkDataSource/IZelkIni.h>
#include <ZelkDataSource/IZelkShareData.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Quarn;

TEST(DataSourceFactoryTest, SingletonsAreMadeOnceAndCountedObjectsPerRequest)
{
    CDataSourceFactory factory;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(factory.QueryInterface(&IID_IZelkShareData, &first), ZQ_S_OK);
    ASSERT_EQ(factory.QueryInterface(&IID_IZelkShareData, &second), ZQ_S_OK);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);

    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(factory.QueryInterface(&IID_IZelkIni, &a), ZQ_S_OK);
    ASSERT_EQ(factory.QueryInterface(&IID_IZelkIni, &b), ZQ_S_OK);
    ASSERT_NE(a, b);
    // The void pointer is cast straight to the interface that was asked for, so the factory must
    // store a pointer of exactly that type.
    auto* iniA = static_cast<IZelkIni*>(a);
    auto* iniB = static_cast<IZelkIni*>(b);
    // Each came with one reference.
    EXPECT_EQ(iniA->AddRef(), 2);
    EXPECT_EQ(iniA->Release(), 1);
    EXPECT_EQ(iniA->Release(), 0); // deleted
    EXPECT_EQ(iniB->Release(), 0);
}

TEST(DataSourceFactoryTest, UnknownIdentifiersLeaveTheVariableAlone)
{
    CDataSourceFactory factory;
    void* const sentinel = reinterpret_cast<void*>(0x1234);
    // Flips the lowest bit of one byte at a time across the whole GUID, so a comparison that
    // skipped any byte would accept one of these.
    for (size_t byte = 0; byte < sizeof(GUID); ++byte) {
        GUID changed = IID_IZelkShareData;
        reinterpret_cast<unsigned char*>(&changed)[byte] ^= 0x01;
        void* out = sentinel;
        EXPECT_EQ(factory.QueryInterface(&changed, &out), ZQ_E_NOINTERFACE) << byte;
        EXPECT_EQ(out, sentinel);
    }
    void* out = sentinel;
    EXPECT_EQ(factory.QueryInterface(nullptr, &out), ZQ_E_NOINTERFACE);
    EXPECT_EQ(factory.QueryInterface(&IID_IZelkIni, nullptr), ZQ_E_NOINTERFACE);
    EXPECT_EQ(ZQ_E_NOINTERFACE, static_cast<int32_t>(0x80004002u));
}

TEST(DataSourceFactoryTest, FirstRequestsFromSeveralThreadsMakeOneObject)
{
    CDataSourceFactory factory;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<void*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { factory.QueryInterface(&IID_IZelkLoginDB, &got[i]); });
    for (auto& t : threads)
        t.join();
    for (void* p : got) {
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(p, got[0]);
    }
}
