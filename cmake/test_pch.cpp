// The translation unit that builds the precompiled GoogleTest header (cmake/test_pch.cmake).
