// The source the test precompiled header is built with (testpch.h).
