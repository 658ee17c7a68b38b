/*
 * Keeps the reference counts behind CFRetain and CFRelease, and a process-wide count of live
 * objects that the CFObject constructor and destructor adjust.
 */
#include "platform/corefoundation/CFObjects.h"

#include <cassert>

namespace platform {

namespace {
std::atomic<std::size_t> liveObjects{0};
}  // namespace

CFObject::CFObject() { liveObjects.fetch_add(1, std::memory_order_relaxed); }
CFObject::~CFObject() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

std::size_t LiveCFObjects() { return liveObjects.load(std::memory_order_relaxed); }

const std::string& StringBytes(CFStringRef string) { return string->bytes; }

}  // namespace platform

namespace {
platform::CFObject* Object(CFTypeRef object) {
    return static_cast<platform::CFObject*>(const_cast<void*>(object));
}
}  // namespace

CFTypeRef CFRetain(CFTypeRef object) {
    assert(object && "CFRetain of null");
    if (object) Object(object)->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object) {
    assert(object && "CFRelease of null");
    if (!object) return;
    platform::CFObject* held = Object(object);
    // fetch_sub returns the count before the decrement, so 1 means the last reference is gone.
    // Release and acquire ordering make other threads' earlier writes to the object visible before
    // it is deleted.
    if (held->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
}
