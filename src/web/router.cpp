/*
 * Keeps one tree of path segments per method and finds the handler chain for a request in it. Add
 * walks the pattern's segments, creating nodes as needed, and stores the chain at the last one.
 * Find splits the path the same way and lets Walk follow the tree, collecting parameters in the
 * Match. A Match and the entries of Routes() point at chains owned by the tree, so they must not
 * outlive the router.
 */
#include "web/router.h"

#include <stdexcept>

namespace web {

std::vector<std::string_view> SplitPath(std::string_view path, std::vector<std::size_t>* offsets) {
  std::vector<std::string_view> out;
  // An empty result stands for a path without a leading "/", which Find turns into no match; "/"
  // itself gives one empty segment.
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (offsets) offsets->push_back(start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

Router::Node& Router::ParamChild(std::optional<ParamEdge>& edge, std::string_view name, std::string_view method,
                                 std::string_view pattern) {
  if (!edge) {
    edge = ParamEdge{std::string(name), std::string(pattern), std::make_unique<Node>()};
  } else if (edge->name != name) {
    throw std::logic_error("route " + std::string(method) + " " + std::string(pattern) + " names its parameter \"" +
                           std::string(name) + "\" where " + std::string(method) + " " + edge->first_pattern +
                           " has \"" + edge->name + "\"");
  }
  return *edge->node;
}

void Router::Add(std::string_view method, std::string_view pattern, Chain chain, RouteOptions options) {
  Node* node = &trees_[std::string(method)];
  for (std::string_view seg : SplitPath(pattern)) {
    if (!seg.empty() && seg.front() == ':') {
      node = &ParamChild(node->param, seg.substr(1), method, pattern);
    } else if (!seg.empty() && seg.front() == '*') {
      node = &ParamChild(node->rest, seg.substr(1), method, pattern);
      break;
    } else {
      auto& child = node->children[std::string(seg)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  if (node->chain) {
    // Parameter names agree by now, so the earlier route reads exactly the same.
    throw std::logic_error("route " + std::string(method) + " " + std::string(pattern) + " is registered twice");
  }
  node->chain = std::move(chain);
  node->route = routes_.size();
  // The chain pointer stays good as routes are added, since nodes live in map entries or behind
  // unique_ptr and do not move.
  routes_.push_back(Route{std::string(method), std::string(pattern), &*node->chain});
  node->options = options;
}

bool Router::Walk(const Node& node, const std::vector<std::string_view>& segments, std::size_t i,
                  std::string_view path, std::vector<std::size_t>& offsets, Match& match) {
  if (i == segments.size()) {
    if (!node.chain) return false;
    match.chain = &*node.chain;
    match.route = node.route;
    match.options = node.options;
    return true;
  }
  std::string_view seg = segments[i];
  if (auto it = node.children.find(seg); it != node.children.end()) {
    // A dead end here falls through to the wider edges: with /a/b and /:id/c registered, /a/c
    // enters "a", finds no "c" there, and then matches through :id with the value "a".
    if (Walk(*it->second, segments, i + 1, path, offsets, match)) return true;
  }
  if (node.param && !seg.empty()) {
    match.params.emplace_back(node.param->name, std::string(seg));
    if (Walk(*node.param->node, segments, i + 1, path, offsets, match)) return true;
    // Undone so that a failed branch leaves no parameter behind in the match.
    match.params.pop_back();
  }
  if (node.rest && node.rest->node->chain) {
    // The rest of the path, from the "/" in front of this segment.
    match.params.emplace_back(node.rest->name, std::string(path.substr(offsets[i] - 1)));
    match.chain = &*node.rest->node->chain;
    match.route = node.rest->node->route;
    match.options = node.rest->node->options;
    return true;
  }
  return false;
}

std::optional<Router::Match> Router::Find(std::string_view method, std::string_view path) const {
  auto tree = trees_.find(method);
  if (tree == trees_.end()) return std::nullopt;
  std::vector<std::size_t> offsets;
  auto segments = SplitPath(path, &offsets);
  if (segments.empty()) return std::nullopt;
  Match match;
  if (!Walk(tree->second, segments, 0, path, offsets, match)) return std::nullopt;
  return match;
}

}  // namespace web
