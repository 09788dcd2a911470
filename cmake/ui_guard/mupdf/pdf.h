// Shadows the document library's header for code on the main loop, which
// reaches the worker only through the request queue (worker/worker.h).
#error "UI code must not include the document library: move this call to src/worker, or include a worker header without it"
