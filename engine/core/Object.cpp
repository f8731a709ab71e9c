/*
 * Gives objects increasing ids from 1 and clears their shared life flag on destruction.
 */
#include "engine/core/Object.h"

#include <atomic>

namespace qf {
namespace {
std::atomic<uint64_t> gNextId{1};
}

Object::Object() : life_(std::make_shared<bool>(true)), id_(gNextId++) {}
Object::~Object() { *life_ = false; }

}  // namespace qf
