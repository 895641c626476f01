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
#include <string>
#include <typeinfo>
#include <vector>

namespace seams {

// Test knob: forgets every installed implementation (the test main calls it after each test).
void reset_all();

// The interfaces that hold an implementation now, by their C++ names, sorted.
std::vector<std::string> installed_interfaces();

namespace detail {
void register_seam(const std::type_info& interface, void (*reset)(), bool (*filled)());
}

}  // namespace seams

template <class Interface>
class seam {
public:
    static void install(std::shared_ptr<Interface> implementation) {
        holder& h = state();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (!h.registered) {
            seams::detail::register_seam(typeid(Interface), &seam::clear, &seam::filled);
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
    static bool filled() {
        holder& h = state();
        std::lock_guard<std::mutex> lock(h.mutex);
        return h.current != nullptr;
    }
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
