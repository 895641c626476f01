#pragma once

// A call from a lower layer into a higher one goes through a seam: an interface declared in the
// caller's folder, named after what it provides, and filled by the higher layer when the program
// starts (tests install doubles). Until it is filled, `get()` gives null and the caller must
// treat the service as unavailable; nothing pretends to work.
//
//   class remote_rights_source { public: virtual ~remote_rights_source() = default; ... };
//   seam<remote_rights_source>::install(std::make_shared<my_source>());
//   if (auto source = seam<remote_rights_source>::get()) source->...;

#include <memory>
#include <mutex>

namespace seams {

// Test knob: forgets every installed implementation (the test main calls it after each test).
void reset_all();

namespace detail {
void register_reset(void (*reset)());
}

}  // namespace seams

template <class Interface>
class seam {
public:
    static void install(std::shared_ptr<Interface> implementation) {
        holder& h = state();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (!h.registered) {
            seams::detail::register_reset(&seam::clear);
            h.registered = true;
        }
        h.current = std::move(implementation);
    }

    // The implementation in place, kept alive for as long as the caller holds it.
    static std::shared_ptr<Interface> get() {
        holder& h = state();
        std::lock_guard<std::mutex> lock(h.mutex);
        return h.current;
    }

    static void clear() {
        holder& h = state();
        std::lock_guard<std::mutex> lock(h.mutex);
        h.current.reset();
    }

private:
    struct holder {
        std::mutex mutex;
        std::shared_ptr<Interface> current;
        bool registered = false;
    };
    static holder& state() {
        static holder h;
        return h;
    }
};
