// Typed multicast callbacks.
//
// signal0 ... signal8 call every connected member function synchronously on the
// emitting thread. Receivers derive from has_slots; a connection disappears when
// either the signal or the receiver is destroyed.
//
// Threading policy multi_threaded_local: every signal and every receiver owns a
// re-entrant lock. The signal's lock is held while its slots run, so a slot may
// emit the same signal again or disconnect itself, and a receiver that is being
// destroyed on another thread waits until the running emission has finished.
// That wait comes with has_slots' own destructor, after the receiver's members
// are gone: a receiver whose slots run on other threads calls disconnect_all()
// first thing in its own destructor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace sigslot {

class single_threaded {
public:
    void lock() {}
    void unlock() {}
};

class multi_threaded_local {
public:
    multi_threaded_local() = default;
    // A copy gets a lock of its own.
    multi_threaded_local(const multi_threaded_local&) {}
    multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

#ifndef SIGSLOT_DEFAULT_MT_POLICY
#define SIGSLOT_DEFAULT_MT_POLICY multi_threaded_local
#endif

template <class mt_policy>
class lock_block {
public:
    explicit lock_block(mt_policy* mtx) : m_mutex(mtx) { m_mutex->lock(); }
    ~lock_block() { m_mutex->unlock(); }
    lock_block(const lock_block&) = delete;
    lock_block& operator=(const lock_block&) = delete;

private:
    mt_policy* m_mutex;
};

template <class mt_policy>
class has_slots;

template <class mt_policy>
class _signal_base_interface {
public:
    virtual void slot_disconnect(has_slots<mt_policy>* pslot) = 0;

protected:
    virtual ~_signal_base_interface() = default;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class has_slots : public mt_policy {
    using sender_type = _signal_base_interface<mt_policy>;

public:
    has_slots() = default;
    // A copied receiver starts without connections.
    has_slots(const has_slots&) : mt_policy() {}
    has_slots& operator=(const has_slots&) { return *this; }

    virtual ~has_slots() { disconnect_all(); }

    void signal_connect(sender_type* sender)
    {
        lock_block<mt_policy> lock(this);
        m_senders.insert(sender);
    }

    void signal_disconnect(sender_type* sender)
    {
        lock_block<mt_policy> lock(this);
        m_senders.erase(sender);
    }

    void disconnect_all()
    {
        std::set<sender_type*> senders;
        {
            lock_block<mt_policy> lock(this);
            senders.swap(m_senders);
        }
        for (sender_type* sender : senders)
            sender->slot_disconnect(this);
    }

private:
    std::set<sender_type*> m_senders;
};

template <class mt_policy, class... Args>
class signal_base : public _signal_base_interface<mt_policy>, public mt_policy {
public:
    using receiver_type = has_slots<mt_policy>;

    signal_base() = default;
    signal_base(const signal_base&) = delete;
    signal_base& operator=(const signal_base&) = delete;

    ~signal_base() override { disconnect_all(); }

    // Connects a member function of a receiver. Connecting the same receiver
    // twice calls it twice, as every connection is kept.
    template <class desttype>
    void connect(desttype* pclass, void (desttype::*pmemfun)(Args...))
    {
        lock_block<mt_policy> lock(this);
        connection c;
        c.id = ++m_lastId;
        c.dest = pclass;
        c.call = std::make_shared<const slot_call>([pclass, pmemfun](Args... args) { (pclass->*pmemfun)(args...); });
        m_connected.push_back(std::move(c));
        pclass->signal_connect(this);
    }

    void disconnect(receiver_type* pclass)
    {
        lock_block<mt_policy> lock(this);
        bool found = false;
        for (auto it = m_connected.begin(); it != m_connected.end();) {
            if (it->dest == pclass) {
                it = m_connected.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        if (found)
            pclass->signal_disconnect(this);
    }

    void disconnect_all()
    {
        lock_block<mt_policy> lock(this);
        std::set<receiver_type*> receivers;
        for (const connection& c : m_connected)
            receivers.insert(c.dest);
        m_connected.clear();
        for (receiver_type* r : receivers)
            r->signal_disconnect(this);
    }

    bool is_connected(const receiver_type* pclass)
    {
        lock_block<mt_policy> lock(this);
        return std::any_of(m_connected.begin(), m_connected.end(),
                           [pclass](const connection& c) { return c.dest == pclass; });
    }

    std::size_t connection_count()
    {
        lock_block<mt_policy> lock(this);
        return m_connected.size();
    }

    // Calls every slot connected when the emission starts. A slot that is
    // disconnected by an earlier slot of the same emission is skipped.
    void emit(Args... args)
    {
        lock_block<mt_policy> lock(this);
        // The connections at the start, by id; as many as signals mostly
        // have are noted without taking memory for them.
        constexpr std::size_t kNotedInPlace = 8;
        std::uint64_t inPlace[kNotedInPlace];
        std::vector<std::uint64_t> more;
        std::uint64_t* ids = inPlace;
        if (m_connected.size() > kNotedInPlace) {
            more.resize(m_connected.size());
            ids = more.data();
        }
        std::size_t count = 0;
        for (const connection& c : m_connected)
            ids[count++] = c.id;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t id = ids[i];
            auto it = std::find_if(m_connected.begin(), m_connected.end(),
                                   [id](const connection& c) { return c.id == id; });
            if (it == m_connected.end())
                continue;
            // Held while it runs: the slot may disconnect itself.
            const std::shared_ptr<const slot_call> call = it->call;
            (*call)(args...);
        }
    }

    void operator()(Args... args) { emit(args...); }

    void slot_disconnect(receiver_type* pslot) override
    {
        lock_block<mt_policy> lock(this);
        m_connected.remove_if([pslot](const connection& c) { return c.dest == pslot; });
    }

private:
    using slot_call = std::function<void(Args...)>;
    struct connection {
        std::uint64_t id = 0;
        receiver_type* dest = nullptr;
        std::shared_ptr<const slot_call> call;
    };
    std::list<connection> m_connected;
    std::uint64_t m_lastId = 0;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal0 : public signal_base<mt_policy> {};

template <class A1, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal1 : public signal_base<mt_policy, A1> {};

template <class A1, class A2, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal2 : public signal_base<mt_policy, A1, A2> {};

template <class A1, class A2, class A3, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal3 : public signal_base<mt_policy, A1, A2, A3> {};

template <class A1, class A2, class A3, class A4, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal4 : public signal_base<mt_policy, A1, A2, A3, A4> {};

template <class A1, class A2, class A3, class A4, class A5,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal5 : public signal_base<mt_policy, A1, A2, A3, A4, A5> {};

template <class A1, class A2, class A3, class A4, class A5, class A6,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal6 : public signal_base<mt_policy, A1, A2, A3, A4, A5, A6> {};

template <class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal7 : public signal_base<mt_policy, A1, A2, A3, A4, A5, A6, A7> {};

template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal8 : public signal_base<mt_policy, A1, A2, A3, A4, A5, A6, A7, A8> {};

} // namespace sigslot
