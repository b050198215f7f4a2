// The headers nearly every test parses, precompiled once for all of them
// (tests/CMakeLists.txt: target medifolio_testpch). Only library headers
// that never change with the program: a header of ours here would rebuild
// every test whenever it changed.
#pragma once

#include <QtCore>
#include <QtGui>
#include <QtNetwork>
#include <QtTest>
#include <QtWidgets>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
