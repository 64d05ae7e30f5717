/*
 * Checks signals that call member functions of connected receivers, and the bookkeeping between
 * the two sides. Receivers derive from has_slots, which lets a signal and a receiver drop each
 * other whichever is destroyed first. The tests cover delivery order, disconnecting from outside
 * and from within a running slot, and emission from several threads. Receivers record their calls,
 * and the tests compare those records after emitting.
 */
#include <sigslot/sigslot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Receiver : public sigslot::has_slots<> {
    std::vector<std::string> calls;
    void OnText(const std::string& s, int n) { calls.push_back(s + ":" + std::to_string(n)); }
    void OnNone() { calls.push_back("none"); }
};

// Leaves the signal from inside its own slot, while that signal is still going through its
// receivers. sig must be set before the first emission, because OnFire dereferences it.
struct SelfDisconnecting : public sigslot::has_slots<> {
    sigslot::signal0<>* sig = nullptr;
    int count = 0;
    void OnFire()
    {
        ++count;
        sig->disconnect(this);
    }
};

TEST(Sigslot, EmitReachesEveryConnectedReceiverInOrder)
{
    sigslot::signal2<const std::string&, int> sig;
    Receiver a, b;
    sig.connect(&a, &Receiver::OnText);
    sig.connect(&b, &Receiver::OnText);
    // The call operator and emit are two spellings of the same emission, so both must land in each
    // receiver's record.
    sig("x", 1);
    sig.emit("y", 2);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"x:1", "y:2"}));
    EXPECT_EQ(b.calls, (std::vector<std::string>{"x:1", "y:2"}));
}

TEST(Sigslot, DestroyedReceiverIsDisconnected)
{
    sigslot::signal0<> sig;
    auto r = std::make_unique<Receiver>();
    sig.connect(r.get(), &Receiver::OnNone);
    EXPECT_EQ(sig.connection_count(), 1u);
    r.reset();
    EXPECT_EQ(sig.connection_count(), 0u);
    sig(); // must not touch the destroyed receiver
}

TEST(Sigslot, DestroyedSignalForgetsReceiver)
{
    Receiver r;
    {
        // The inner scope makes the signal die first, while r still lives.
        sigslot::signal0<> sig;
        sig.connect(&r, &Receiver::OnNone);
    }
    // The receiver's destructor must not reach the destroyed signal; a second
    // signal still connects normally.
    sigslot::signal0<> other;
    other.connect(&r, &Receiver::OnNone);
    other();
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(Sigslot, SlotMayDisconnectItselfDuringEmit)
{
    sigslot::signal0<> sig;
    SelfDisconnecting s;
    Receiver after;
    s.sig = &sig;
    sig.connect(&s, &SelfDisconnecting::OnFire);
    sig.connect(&after, &Receiver::OnNone);
    // The first emission reaches both receivers, although s removes itself before after has had
    // its turn. The second reaches only after, hence counts of 1 and 2.
    sig();
    sig();
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(after.calls.size(), 2u);
}

// However many receivers a signal has (fewer than it notes in place, as many,
// more), an emission reaches those connected when it starts, in order, the
// one disconnecting itself in their middle once.
TEST(Sigslot, EmitReachesManyReceiversWithOneLeavingOnTheWay)
{
    for (const size_t count : {1u, 7u, 8u, 9u, 40u}) {
        SCOPED_TRACE(count);
        sigslot::signal0<> sig;
        std::vector<std::string> order;
        struct Numbered : public sigslot::has_slots<> {
            std::vector<std::string>* order = nullptr;
            std::string name;
            void OnNone() { order->push_back(name); }
        };
        // Declared after sig and order, so the receivers are destroyed first and disconnect from a
        // signal that still exists.
        std::vector<std::unique_ptr<Numbered>> receivers;
        SelfDisconnecting leaving;
        leaving.sig = &sig;
        std::vector<std::string> expected;
        for (size_t i = 0; i < count; ++i) {
            // With count 7 the leaving receiver sits between "2" and "3"; with count 1 it comes
            // before "0", at the very front.
            if (i == count / 2)
                sig.connect(&leaving, &SelfDisconnecting::OnFire);
            receivers.push_back(std::make_unique<Numbered>());
            receivers.back()->order = &order;
            receivers.back()->name = std::to_string(i);
            sig.connect(receivers.back().get(), &Numbered::OnNone);
            expected.push_back(receivers.back()->name);
        }
        sig();
        sig();
        EXPECT_EQ(leaving.count, 1);
        // Two emissions must give the full sequence twice: for count 7, 0 to 6 and then 0 to 6
        // again. A neighbour skipped or called twice when the leaving one goes would break the
        // comparison.
        std::vector<std::string> twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        EXPECT_EQ(order, twice);
    }
}

TEST(Sigslot, ExplicitDisconnectStopsOnlyThatReceiver)
{
    sigslot::signal0<> sig;
    Receiver a, b;
    sig.connect(&a, &Receiver::OnNone);
    sig.connect(&b, &Receiver::OnNone);
    sig.disconnect(&a);
    sig();
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_FALSE(sig.is_connected(&a));
}

struct Counter : public sigslot::has_slots<> {
    std::atomic<int> n{0};
    void Add(int v) { n += v; }
};

TEST(Sigslot, EmitsFromManyThreadsAreSerialised)
{
    sigslot::signal1<int> sig;
    Counter c;
    sig.connect(&c, &Counter::Add);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&sig] {
            for (int i = 0; i < 1000; ++i)
                sig(1);
        });
    // All threads are joined before the total is read and before sig and c go out of scope. Four
    // threads of 1000 emissions, each adding 1, give 4000.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(c.n.load(), 4000);
}

struct EightArgs : public sigslot::has_slots<> {
    int sum = 0;
    void On(int a, int b, int c, int d, int e, int f, int g, int h) { sum = a + b + c + d + e + f + g + h; }
};

TEST(Sigslot, EightArguments)
{
    sigslot::signal8<int, int, int, int, int, int, int, int> sig;
    EightArgs r;
    sig.connect(&r, &EightArgs::On);
    // No argument is zero, so losing any one of them would lower the sum of 36.
    sig(1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(r.sum, 36);
}

} // namespace
