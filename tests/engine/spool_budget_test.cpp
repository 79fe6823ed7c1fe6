#include "engine/spool_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/limits.h"
#include "engine/streams.h"

namespace {

std::string ReadAll(TStream& stream) {
    std::string bytes;
    stream.SetPosition(0);
    char buffer[1000];
    for (std::size_t n; (n = stream.Read(buffer, sizeof(buffer))) > 0;) bytes.append(buffer, n);
    return bytes;
}

}  // namespace

TEST(SpoolBudget, ChargesStayWithinTheBoundAcrossThreadsAndComeBackWithTheirHolders) {
    auto budget = std::make_shared<TIdSpoolBudget>(1000);
    {
        TIdSpoolCharge a(budget), b(budget);
        EXPECT_TRUE(a.Add(600));
        EXPECT_FALSE(b.Add(401));  // refused whole: nothing of it is taken
        EXPECT_EQ(budget->InUse(), 600u);
        EXPECT_TRUE(b.Add(400));
        EXPECT_FALSE(b.Add(1));
        TIdSpoolCharge moved = std::move(a);
        EXPECT_EQ(budget->InUse(), 1000u);
        moved.Release();
        EXPECT_EQ(budget->InUse(), 400u);
        EXPECT_FALSE(b.Add(UINT64_MAX));  // no wrap past the bound
    }
    EXPECT_EQ(budget->InUse(), 0u);
    EXPECT_EQ(budget->Peak(), 1000u);

    // Eight threads each taking and giving back many small charges never pass it.
    budget = std::make_shared<TIdSpoolBudget>(64);
    std::atomic<bool> passed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                TIdSpoolCharge c(budget);
                if (c.Add(8) && budget->InUse() > 64) passed = true;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(passed);
    EXPECT_EQ(budget->InUse(), 0u);
    EXPECT_LE(budget->Peak(), 64u);
}

TEST(SpoolStream, WritesOfEverySizeReadBackWholeAndChargeTheFileUntilItGoes) {
    // Sizes that land on, just under and just past the memory bound and the
    // write buffer, in several orders.
    const std::size_t buffer = limits::SpoolWriteBufferSize;
    const std::vector<std::vector<std::size_t>> kWrites = {
        {1, 1, 1, 30, 1, 200, 1},
        {40},
        {39, 1, 1},
        {41, buffer - 1, 1, 1, buffer, buffer + 1, 3},
        {buffer * 3},
        {7, buffer * 2, 7, 7},
    };
    for (const auto& writes : kWrites) {
        auto budget = std::make_shared<TIdSpoolBudget>();
        TSpoolStream stream(40, budget);
        std::string expected;
        for (std::size_t size : writes) {
            std::string piece;
            for (std::size_t i = 0; i < size; ++i)
                piece.push_back(static_cast<char>('a' + (expected.size() + i) % 26));
            stream.Write(piece.data(), piece.size());
            expected += piece;
            ASSERT_EQ(stream.Size(), static_cast<int64_t>(expected.size()));
        }
        ASSERT_EQ(stream.Spooled(), expected.size() > 40);
        EXPECT_EQ(ReadAll(stream), expected);
        EXPECT_EQ(budget->InUse(), stream.Spooled() ? expected.size() : 0u);
        std::unique_ptr<TFileStream> file = stream.TakeFile();
        if (!file) continue;
        EXPECT_EQ(ReadAll(*file), expected);
        EXPECT_EQ(budget->InUse(), expected.size());
        file.reset();
        EXPECT_EQ(budget->InUse(), 0u);
    }
}

TEST(SpoolStream, AWritePastTheBudgetIsRefusedWithTheFiguresAndKeepsNothingOfIt) {
    auto budget = std::make_shared<TIdSpoolBudget>(100);
    TIdSpoolCharge other(budget);
    ASSERT_TRUE(other.Add(50));
    {
        TSpoolStream stream(10, budget);
        stream.WriteText(std::string(30, 'x'));  // moves to its file: 30 charged
        EXPECT_EQ(budget->InUse(), 80u);
        try {
            stream.WriteText(std::string(21, 'y'));
            FAIL() << "no refusal";
        } catch (const EIdSpoolFull& e) {
            EXPECT_NE(std::string(e.what()).find("temporary space is full"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("80 of 100 bytes in use"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(stream.Size(), 30);
        stream.WriteText(std::string(20, 'z'));
        EXPECT_EQ(budget->InUse(), 100u);
        // Memory is not disk: a stream below its memory bound needs no room.
        TSpoolStream small(10, budget);
        small.WriteText("0123456789");
        EXPECT_EQ(small.Size(), 10);
    }
    EXPECT_EQ(budget->InUse(), 50u);
}
