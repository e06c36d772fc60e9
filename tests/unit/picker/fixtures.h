// Project lists for the picker's tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "client/records.h"

namespace tolvy::picker::testutil {

// Owns the records and hands out the pointer list the picker takes; records
// never move once added, so pointers stay valid.
class Projects {
 public:
  const client::Project* Add(int64_t id, std::string title, double position = 0, int64_t parent = 0,
                             std::string identifier = "") {
    client::Project p;
    p.ID = id;
    p.Title = std::move(title);
    p.Position = position;
    p.ParentProjectID = parent;
    p.Identifier = std::move(identifier);
    records_.push_back(std::move(p));
    list_.push_back(&records_.back());
    return &records_.back();
  }
  void AddAbsent() { list_.push_back(nullptr); }
  const std::vector<const client::Project*>& list() const { return list_; }

 private:
  std::deque<client::Project> records_;
  std::vector<const client::Project*> list_;
};

}  // namespace tolvy::picker::testutil
