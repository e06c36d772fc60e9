// The server's paged list envelope, the page readers, and the small helpers
// the operations share (decoding into a fresh record, dropping absent entries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "client/client.h"

namespace tolvy::client {

// The page size of every paged read that does not name its own.
inline constexpr int64_t kDefaultPerPage = 50;

// One page of a list. A null item stays as an absent entry; a body without
// total_pages (or an empty body) gives TotalPages 0.
template <class T>
struct Paginated {
  std::vector<std::optional<T>> Items;
  int64_t Total = 0;
  int64_t Page = 0;
  int64_t PerPage = 0;
  int64_t TotalPages = 0;
};
template <class T>
constexpr auto RecordFields(std::type_identity<Paginated<T>>) {
  return std::make_tuple(Field("items", &Paginated<T>::Items), Field("total", &Paginated<T>::Total),
                         Field("page", &Paginated<T>::Page), Field("per_page", &Paginated<T>::PerPage),
                         Field("total_pages", &Paginated<T>::TotalPages));
}

template <class T>
struct listPage {
  std::vector<std::optional<T>> items;
  int64_t totalPages = 0;
};

// One GET of a paged list.
template <class T>
Expected<listPage<T>> doList(Client& c, std::string_view path, const support::Query& query) {
  Paginated<T> page;
  if (Error err = c.Do("GET", path, query, nullptr, &page)) return Fail(err);
  return listPage<T>{std::move(page.Items), page.TotalPages};
}

// The most one paged read takes in. A server that keeps announcing more pages
// (or sends the same page forever) would otherwise hold the command in a loop
// whose memory only grows; no project of a real server comes near these.
inline constexpr int64_t kMaxPagesPerRead = 10000;
inline constexpr size_t kMaxItemsPerRead = 500000;

// Past either bound the read fails rather than return a list silently cut.
Error pagingBoundError(std::string_view path, int64_t pages, size_t items);

// Walks the pages 1, 2, ... while total_pages says there are more and the
// last page held items: a page without items ends the read whatever
// total_pages says. The query of each page comes from `queryFor(page)`;
// `onPage(items, totalPages)` receives each page with items, in order, and
// may take them. A failure on any page (or a bound passed) is returned after
// the pages before it were handed over: a caller that must not act on a
// failed read only gathers in `onPage`.
template <class T, class QueryFor, class OnPage>
Error forEachPage(Client& c, std::string_view path, QueryFor queryFor, OnPage onPage) {
  size_t items = 0;
  for (int64_t page = 1;; ++page) {
    auto got = doList<T>(c, path, queryFor(page));
    if (!got) return got.error();
    if (got->items.empty()) return {};
    items += got->items.size();
    if (items > kMaxItemsPerRead) return pagingBoundError(path, page, items);
    onPage(got->items, got->totalPages);
    if (got->totalPages <= page) return {};
    if (page == kMaxPagesPerRead) return pagingBoundError(path, page, items);
  }
}

// forEachPage keeping every page as read; they are joined once at the end,
// so a long listing is not moved again at every growth of one big list. A
// failure on any page drops what earlier pages gave.
template <class T, class QueryFor>
Expected<std::vector<std::vector<std::optional<T>>>> walkPageLists(Client& c, std::string_view path,
                                                                   QueryFor queryFor) {
  std::vector<std::vector<std::optional<T>>> pages;
  Error err = forEachPage<T>(c, path, queryFor,
                             [&](std::vector<std::optional<T>>& items, int64_t) { pages.push_back(std::move(items)); });
  if (err) return Fail(err);
  return pages;
}

template <class T, class QueryFor>
Expected<std::vector<std::optional<T>>> walkPages(Client& c, std::string_view path, QueryFor queryFor) {
  auto pages = walkPageLists<T>(c, path, queryFor);
  if (!pages) return Fail(pages.error());
  size_t total = 0;
  for (const auto& page : *pages) total += page.size();
  std::vector<std::optional<T>> all;
  all.reserve(total);
  for (auto& page : *pages) {
    for (auto& item : page) all.push_back(std::move(item));
    page = {};
  }
  return all;
}

// Every page of a list, 50 items per page.
template <class T>
Expected<std::vector<std::optional<T>>> doListAll(Client& c, std::string_view path) {
  return walkPages<T>(c, path, [](int64_t page) {
    return support::Query{{"page", {std::to_string(page)}}, {"per_page", {std::to_string(kDefaultPerPage)}}};
  });
}

// The record an operation decodes its answer into: a fresh zero record, which
// stays zero when the answer body is empty.
template <class T, class Call>
Expected<T> decoded(Call call) {
  T out{};
  if (Error err = call(&out)) return Fail(err);
  return out;
}

// The present entries of a list, in order. Every caller of the list
// operations skips absent entries; they are dropped here once for all.
template <class T>
std::vector<T> presentOnly(std::vector<std::vector<std::optional<T>>>&& pages) {
  size_t total = 0;
  for (const auto& page : pages) total += page.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& page : pages) {
    for (auto& item : page) {
      if (item) out.push_back(std::move(*item));
    }
    page = {};  // each page's memory goes back as soon as it is moved out
  }
  return out;
}
template <class T>
std::vector<T> presentOnly(std::vector<std::optional<T>>&& items) {
  std::vector<T> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (item) out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace tolvy::client
