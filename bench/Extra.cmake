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
