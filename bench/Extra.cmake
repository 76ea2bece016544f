# The mosaic benchmark runs CGAL's Delaunay triangulation beside ours and
# checks our result; CGAL is built into that benchmark only.
if(TARGET bench_mosaic)
  find_package(CGAL REQUIRED)
  target_link_libraries(bench_mosaic PRIVATE CGAL::CGAL delaunaychecker)
endif()
# The JPEG benchmark calls libjpeg directly as its in-process baseline.
if(TARGET bench_jpeg)
  find_package(JPEG REQUIRED)
  target_link_libraries(bench_jpeg PRIVATE JPEG::JPEG)
endif()
# The editor benchmark drives the real view, so it needs the editor's libraries.
if(TARGET trimosaic_editor)
  add_executable(bench_editor ${CMAKE_CURRENT_SOURCE_DIR}/editor/bench_editor.cpp)
  target_link_libraries(bench_editor PRIVATE trimosaic_editor benchmark::benchmark)
endif()
# The GIF benchmark runs giflib in the same process beside ours, and Pillow
# through the test helpers.
if(TARGET bench_gif)
  find_package(GIF REQUIRED)
  target_link_libraries(bench_gif PRIVATE GIF::GIF testsupport)
endif()
