#pragma once
// While an object of this class lives, the engine cannot open a database
// file that is still empty, as on a disk that has no room left for a new
// database: the steps that create a store fail, while files that hold data
// open as usual. Connections opened meanwhile stay on the refusing file
// system layer, which lets every other file through.

namespace testing_support {

class NewDatabasesRefused {
 public:
  NewDatabasesRefused();
  ~NewDatabasesRefused();
  NewDatabasesRefused(const NewDatabasesRefused&) = delete;
  NewDatabasesRefused& operator=(const NewDatabasesRefused&) = delete;
};

}  // namespace testing_support
