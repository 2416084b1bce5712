-- One request per connection, as MCP clients of the local host send it: a tools/list unless
-- HOST_LOAD_BODY holds another.
wrk.method = "POST"
wrk.body = os.getenv("HOST_LOAD_BODY") or '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["Authorization"] = "Bearer bench-token"
wrk.headers["Connection"] = "close"
