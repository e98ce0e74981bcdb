// The request building, status tests and line handling are C++; the
// generators and coroutines that drive the HTTP clients are a few lines of
// Python compiled into a private namespace at load, so callers get real
// generators, async generators and coroutine functions (close, aclose,
// cancellation and `inspect` behave as they expect).
#include "llm_chat/openai_helper.hpp"

#include "common/answer_deadline.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "llm_chat/chat_wire.hpp"
#include "llm_chat/failed_answer.hpp"
#include "llm_chat/stream_lines.hpp"

namespace hlv::llm_chat {

namespace {

constexpr const char* module_name = "halvoracore.llm_chat";
// Only the initial value of the class attribute; requests read the attribute, so assigning to it
// redirects later calls.
constexpr const char* default_url = "https://api.openai.com/v1/chat/completions";
// The most one read of a streamed body takes; it returns what has arrived.
constexpr int chunk_bytes = 65536;

// The underscore helpers used here are globals supplied by driver_namespace(), and `OpenAIHelper`
// is added once the class exists. A reader from `_delta_reader` serves one answer: it is fed each
// chunk, then None to mark the end. `_chat_stream` is a generator, so its request is sent at the
// first `next`, and closing it leaves the `with` and closes the response. The async path treats
// any status but 200 as failed, the blocking one 400 to 599.
constexpr const char* driver_source = R"PY(
def _chat_stream(data, headers, timeout_sec):
    with _post(data, headers, timeout_sec) as response:
        read = _delta_reader(headers)
        for chunk in _arrived(response):
            yield from read(chunk)
        yield from read(None)


def _arrived(response):
    # iter_content waits for a whole body that is not chunked (one that ends
    # with the connection, or has a length); read1 gives what has come in.
    # The HTTP layer's errors are the ones iter_content raises.
    from requests import exceptions as failed
    from urllib3 import exceptions as raw_failed
    try:
        while chunk := response.raw.read1(_CHUNK_BYTES, decode_content=True):
            yield chunk
    except raw_failed.ProtocolError as e:
        raise failed.ChunkedEncodingError(e)
    except raw_failed.DecodeError as e:
        raise failed.ContentDecodingError(e)
    except raw_failed.ReadTimeoutError as e:
        raise failed.ConnectionError(e)
    except raw_failed.SSLError as e:
        raise failed.SSLError(e)


async def chat_async(messages, model, api_key, openai_org, max_tokens=1000, temperature=0.5, timeout_sec=60,
                     stream=False):
    data, headers = _prepare_request(messages, model, api_key, openai_org, max_tokens, temperature, stream)
    if stream:
        return OpenAIHelper._chat_async_stream(data, headers, timeout_sec)
    return await OpenAIHelper._chat_async_non_stream(data, headers, timeout_sec)


async def _chat_async_non_stream(data, headers, timeout_sec):
    async with _async_client(timeout_sec) as client:
        async with _async_post(client, data, headers, timeout_sec) as response:
            await response.aread()
            return OpenAIHelper._process_response(response.json())


async def _chat_async_stream(data, headers, timeout_sec):
    async with _async_client(timeout_sec) as client:
        async with _async_post(client, data, headers, timeout_sec) as response:
            read = _delta_reader(headers)
            async for chunk in response.aiter_bytes():
                for delta in read(chunk):
                    yield delta
            for delta in read(None):
                yield delta


@_asynccontextmanager
async def _async_post(client, data, headers, timeout_sec):
    # The answer opened as a stream, so that a failed one is read only as far
    # as its error needs.
    async with client.stream("POST", OpenAIHelper.OPENAI_GPT_COMPLETION_URL, headers=headers,
                             json=data) as response:
        if response.status_code != 200:
            await _fail_with_head(response, headers, timeout_sec)
        yield response


async def _fail_with_head(response, headers, timeout_sec):
    take, fail = _head_reader(response.headers.get("Content-Encoding"), headers)
    try:
        async with _asyncio.timeout(timeout_sec):
            async for piece in response.aiter_raw():
                if not take(piece):
                    break
    except TimeoutError:
        raise TimeoutError(_answer_too_slow(response.url)) from None
    fail(response.status_code, response.encoding)
)PY";

// Both ends count: 400 and 599 are errors, 399 and 600 are not.
bool is_http_error(const py::object& status_code) {
    int code = status_code.cast<int>();
    return code >= 400 && code <= 599;
}

// The blocking POST: the body is written here as plain json.dumps text
// (ASCII only, ", " and ": " separators).  The answer is opened as a stream,
// so that of a 4xx or 5xx answer only the head is read for the error text.
py::object post(const py::object& data, const py::object& headers, const py::object& timeout_sec) {
    py::object body = json_dumps(data);
    py::object requests = py::module_::import("requests");
    py::dict kwargs;
    // Given as `data` and not as `json`, so requests sends this text as it stands and does not
    // serialise the map itself.
    kwargs["data"] = body;
    kwargs["headers"] = headers;
    // For requests this limits the connecting and each wait for bytes, not the whole call. When
    // the status is an error, fail_with_head() uses the same number as a limit on reading the
    // body.
    kwargs["timeout"] = timeout_sec;
    kwargs["stream"] = py::bool_(true);
    py::object response = requests.attr("post")(helper_class().attr("OPENAI_GPT_COMPLETION_URL"), **kwargs);
    // fail_with_head() does not return, so callers get only responses whose status passed. They
    // must close them, because a streamed response holds its connection.
    if (is_http_error(response.attr("status_code"))) fail_with_head(response, headers, timeout_sec);
    return response;
}

py::object chat_non_stream(const py::object& data, const py::object& headers, const py::object& timeout_sec) {
    py::object response = post(data, headers, timeout_sec);
    py::object content;
    try {
        // The response was opened as a stream, so this is where the body is downloaded, and it can
        // fail midway. The connection is then closed before the same Python error goes on to the
        // caller.
        content = response.attr("content");
    } catch (py::error_already_set&) {
        response.attr("close")();
        throw;
    }
    // Closed before parsing: the bytes are already in `content`, and a body that is not valid JSON
    // then leaves no open connection behind.
    response.attr("close")();
    return helper_class().attr("_process_response")(json_loads(content));
}

// One client per call, closed by the driver's `async with`. httpx applies a single number to
// connecting, reading, writing and waiting for a pool slot separately, so a long answer may take
// more than `timeout_sec` in total; None switches these limits off.
py::object async_client(const py::object& timeout_sec) {
    py::module_ httpx = py::module_::import("httpx");
    py::dict kwargs;
    kwargs["timeout"] = httpx.attr("Timeout")(timeout_sec);
    return httpx.attr("AsyncClient")(**kwargs);
}

py::dict driver_namespace() {
    py::dict ns;
    // Functions compiled in this namespace take their `__module__` from it, so they appear as
    // members of the public module.
    ns["__name__"] = module_name;
    ns["__builtins__"] = py::module_::import("builtins");
    // Returns the Fn by value, moved out of the temporary that ends with this statement.
    auto helper = [](const char* name) { return std::move(Fn(name).module(module_name)); };
    ns["_post"] = make_function(helper("_post").arg("data").arg("headers").arg("timeout_sec"),
                                [](Args& a) { return post(a[0], a[1], a[2]); });
    ns["_delta_reader"] =
        make_function(helper("_delta_reader").arg("headers"), [](Args& a) { return delta_reader(a[0]); });
    ns["_CHUNK_BYTES"] = py::int_(chunk_bytes);
    ns["_async_client"] =
        make_function(helper("_async_client").arg("timeout_sec"), [](Args& a) { return async_client(a[0]); });
    ns["_head_reader"] = make_function(helper("_head_reader").arg("content_encoding").arg("headers"),
                                       [](Args& a) { return head_reader(a[0], a[1]); });
    ns["_answer_too_slow"] =
        make_function(helper("_answer_too_slow").arg("url"), [](Args& a) { return py::str(answer_too_slow(a[0])); });
    ns["_asyncio"] = py::module_::import("asyncio");
    ns["_asynccontextmanager"] = import_attr("contextlib", "asynccontextmanager");
    ns["_prepare_request"] = make_function(helper("_prepare_request")
                                               .arg("messages")
                                               .arg("model")
                                               .arg("api_key")
                                               .arg("openai_org")
                                               .arg("max_tokens")
                                               .arg("temperature")
                                               .arg("stream"),
                                           [](Args& a) { return prepare_request(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); });
    // Must follow the assignments above: `_asynccontextmanager` is applied as a decorator while
    // the source runs. The other helpers are looked up only when a driver is called.
    py::module_::import("builtins").attr("exec")(driver_source, ns);
    return ns;
}

// Puts on the class only the drivers that are reached through it; the others stay in the
// namespace. `staticmethod` keeps an instance from being passed as the first argument, and the
// qualified name makes a function show as a member of the class in tracebacks and `inspect`.
void add_drivers(ClassBuilder& c, const py::dict& ns) {
    py::object staticmethod = py::module_::import("builtins").attr("staticmethod");
    for (const char* name : {"_chat_stream", "chat_async", "_chat_async_non_stream", "_chat_async_stream"}) {
        py::object fn = ns[name];
        fn.attr("__qualname__") = c.qualname() + "." + name;
        c.attr(name, staticmethod(fn));
    }
}

}  // namespace

void bind_openai_helper(py::module_ m) {
    ClassBuilder c(m, "OpenAIHelper");
    c.attr("logger", get_logger("LLM_CHAT"));
    c.attr("OPENAI_GPT_COMPLETION_URL", py::str(default_url));
    c.static_method(Fn("chat")
                        .arg("messages")
                        .arg("model")
                        .arg("api_key")
                        .arg("openai_org")
                        .arg("max_tokens", py::int_(1000))
                        .arg("temperature", py::float_(0.5))
                        .arg("timeout_sec", py::int_(60))
                        .arg("stream", py::bool_(false)),
                    [](Args& a) -> py::object {
                        // Runs at once even for a streamed call, so the role rule has changed the
                        // caller's messages before the first chunk is asked for. `a[7]` (stream)
                        // goes into the body, while `a[6]` (timeout_sec) stays out of it and goes
                        // to the transport.
                        py::tuple request = prepare_request(a[0], a[1], a[2], a[3], a[4], a[5], a[7]);
                        const char* path = py::bool_(a[7]) ? "_chat_stream" : "_chat_non_stream";
                        // Looked up on the class by name, so a replaced `_chat_stream` or
                        // `_chat_non_stream` is used. Streaming gives a generator of deltas,
                        // otherwise the tuple from `_process_response`.
                        return helper_class().attr(path)(request[0], request[1], a[6]);
                    });
    c.static_method(Fn("_chat_non_stream").arg("data").arg("headers").arg("timeout_sec"),
                    [](Args& a) { return chat_non_stream(a[0], a[1], a[2]); });
    c.static_method(Fn("_process_response").arg("response_dict"), [](Args& a) { return process_response(a[0]); });
    py::dict ns = driver_namespace();
    add_drivers(c, ns);
    // The drivers find `OpenAIHelper` in their own globals at call time, so it can be set after
    // they are compiled, but without it `chat_async` would end in a NameError.
    ns["OpenAIHelper"] = c.build();
}

}  // namespace hlv::llm_chat
