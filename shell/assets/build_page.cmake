# cmake -DUI_DIR=... -DOUT_DIR=... -P build_page.cmake
# Runs the page's build in UI_DIR and copies its output (UI_DIR/dist) to
# OUT_DIR. Several build folders share ui/, so the build and the copy run
# under a lock (held until this script ends; GUARD FILE crashes cmake -P
# 3.25).
if(NOT EXISTS ${UI_DIR}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup (npm ci) first")
endif()
file(LOCK ${UI_DIR}/node_modules/.orvane-page-build.lock GUARD PROCESS TIMEOUT 600)
execute_process(COMMAND npm run build WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build in ui/ failed (${rc})")
endif()
if(NOT EXISTS ${UI_DIR}/dist/index.html)
  message(FATAL_ERROR "npm run build wrote no dist/index.html")
endif()
file(REMOVE_RECURSE ${OUT_DIR})
file(COPY ${UI_DIR}/dist/ DESTINATION ${OUT_DIR})
