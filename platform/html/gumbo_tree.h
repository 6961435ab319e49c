// One gumbo parse that owns its tree, and an iterative walk over gumbo nodes. The tree is
// released through an arena: gumbo_destroy_output recurses once per nesting level.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace platform::html {

// Every block gumbo allocates is linked here; the whole tree is released with the arena
// instead of through gumbo_destroy_output.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  static void* allocate(void* self, size_t size) { return static_cast<GumboArena*>(self)->allocate(size); }
  static void deallocate(void* self, void* ptr) { static_cast<GumboArena*>(self)->deallocate(ptr); }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  void* allocate(size_t size) {
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) std::abort();  // gumbo has no way to report a failed allocation
    block->prev = nullptr;
    block->next = head_;
    if (head_ != nullptr) head_->prev = block;
    head_ = block;
    return block + 1;
  }

  void deallocate(void* ptr) {
    if (ptr == nullptr) return;
    Block* block = static_cast<Block*>(ptr) - 1;
    if (block->prev != nullptr) block->prev->next = block->next;
    else head_ = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    std::free(block);
  }

  Block* head_ = nullptr;
};

// One gumbo parse of `source`, owning the tree until it goes out of scope.
class GumboParse {
 public:
  explicit GumboParse(std::string_view source) {
    GumboOptions options = kGumboDefaultOptions;
    // Nobody reads parse errors, and gumbo copies the open elements into each one: on a
    // deep unclosed nest that costs time and memory quadratic in the depth.
    options.max_errors = 0;
    options.allocator = &GumboArena::allocate;
    options.deallocator = &GumboArena::deallocate;
    options.userdata = &arena_;
    output_ = gumbo_parse_with_options(&options, source.data(), source.size());
  }
  const GumboNode* document() const { return output_->document; }

 private:
  GumboArena arena_;  // declared first: outlives output_
  GumboOutput* output_ = nullptr;
};

// Calls visit(node, depth) for the nodes below `root` in document order; the children of a
// node are visited when visit returned true for it.
template <class Visit>
void walk(const GumboNode* root, Visit&& visit) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboNodeType type = top.node->type;
    const GumboVector* children = type == GUMBO_NODE_DOCUMENT ? &top.node->v.document.children
                                  : type == GUMBO_NODE_ELEMENT || type == GUMBO_NODE_TEMPLATE
                                      ? &top.node->v.element.children
                                      : nullptr;
    if (children == nullptr || top.next_child >= children->length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[top.next_child++]);
    if (visit(child, stack.size())) stack.push_back({child, 0});
  }
}

}  // namespace platform::html
