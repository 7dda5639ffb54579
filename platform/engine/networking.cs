// Web requests and their upload and download handlers.
using System;
using System.Collections.Generic;
using System.Text;

namespace Umbel.Networking
{
    public class Receiver : IDisposable
    {
        public byte[] data { get; protected set; }
        public string text { get { return data == null ? null : Encoding.UTF8.GetString(data); } }
        public bool isDone { get; internal set; }

        public void Dispose() { }

        internal void Deliver(byte[] bytes)
        {
            data = bytes;
            isDone = true;
        }
    }

    public sealed class BufferReceiver : Receiver
    {
    }

    public sealed class TextureReceiver : Receiver
    {
        public Texture2D texture { get; internal set; }
    }

    public sealed class FileReceiver : Receiver
    {
        public FileReceiver(string path) { this.path = path; }

        public readonly string path;
        public bool removeFileOnAbort;
    }

    public sealed class AudioReceiver : Receiver
    {
        public AudioClip audioClip { get; internal set; }
    }

    public class Sender : IDisposable
    {
        public byte[] data { get; protected set; }
        public string contentType = "application/octet-stream";

        public void Dispose() { }
    }

    public sealed class RawSender : Sender
    {
        public RawSender(byte[] data) { this.data = data; }
    }

    // Decides whether a server's certificate is trusted.
    public class CertificateCheck : IDisposable
    {
        protected virtual bool ValidateCertificate(byte[] certificateData) { return false; }

        public void Dispose() { }
    }

    public sealed class WebForm
    {
        public readonly Dictionary<string, string> fields = new Dictionary<string, string>();

        public void AddField(string fieldName, string value) { fields[fieldName] = value; }
    }

    public sealed class WebRequestOperation : PendingOperation
    {
        public WebRequest webRequest { get; internal set; }

        internal override bool Poll() { return webRequest.Poll(); }
    }

    // A request for a file: a local path or a file:// URL, read by the engine on a worker
    // thread while the frames go on. Any other scheme (the player has no network), any method
    // but GET and any receiver but a BufferReceiver throw NotSupportedException. A file that
    // cannot be read finishes the request with `error` naming it and the reason. A file has
    // no status code: responseCode stays 0.
    public sealed class WebRequest : IDisposable
    {
        private int request;

        public WebRequest(string url, string method) { this.url = url; this.method = method; }

        public string url;
        public string method;
        public int timeout;
        public Receiver downloadHandler;
        public Sender uploadHandler;
        public CertificateCheck certificateHandler;
        public long responseCode { get; private set; }
        public string error { get; private set; }
        public bool isDone { get; private set; }

        public static WebRequest Get(string uri) { return new WebRequest(uri, "GET") { downloadHandler = new BufferReceiver() }; }

        [NotInPlayer]
        public static WebRequest Post(string uri, WebForm form) { throw NotInPlayerAttribute.Error("Umbel.Networking.WebRequest.Post"); }

        [NotInPlayer]
        public void SetRequestHeader(string name, string value) { throw NotInPlayerAttribute.Error("Umbel.Networking.WebRequest.SetRequestHeader"); }

        public WebRequestOperation SendWebRequest()
        {
            const string member = "Umbel.Networking.WebRequest.SendWebRequest";
            if (url == null) throw new InvalidOperationException(member + ": the request has no url");
            if (request != 0 || isDone) throw new InvalidOperationException(member + ": the request was sent already");
            int scheme = url.IndexOf("://", StringComparison.Ordinal);
            if (scheme >= 0 && !url.StartsWith("file://", StringComparison.OrdinalIgnoreCase))
            {
                throw new NotSupportedException(member + " for " + url.Substring(0, scheme) +
                                                " URLs is not provided by the desktop player (it reads local files only)");
            }
            if (method != "GET")
                throw new NotSupportedException(member + " with method " + method + " is not provided by the desktop player");
            if (downloadHandler != null && !(downloadHandler is BufferReceiver))
            {
                throw new NotSupportedException(member + " into a " + downloadHandler.GetType().Name +
                                                " is not provided by the desktop player (a BufferReceiver is)");
            }
            int started = EngineCalls.FileRequestStart(url);
            EngineCalls.Check();
            request = started;
            var op = new WebRequestOperation { webRequest = this };
            op.Await();
            return op;
        }

        // True once the engine finished reading; the data or the error are in place then.
        internal bool Poll()
        {
            if (isDone) return true;
            int state = EngineCalls.FileRequestState(request);
            EngineCalls.Check();
            if (state == 0) return false;
            if (state == 1)
            {
                byte[] bytes = EngineCalls.FileRequestData(request);
                EngineCalls.Check();
                if (downloadHandler != null) downloadHandler.Deliver(bytes);
            }
            else
            {
                error = EngineCalls.FileRequestError(request);
                EngineCalls.Check();
            }
            End();
            isDone = true;
            return true;
        }

        [NotInPlayer]
        public void Abort() { throw NotInPlayerAttribute.Error("Umbel.Networking.WebRequest.Abort"); }

        // Lets go of the engine's request; one still under way ends with an error.
        public void Dispose()
        {
            if (request != 0 && !isDone)
            {
                error = "the request was disposed before it finished";
                isDone = true;
            }
            End();
        }

        private void End()
        {
            if (request == 0) return;
            EngineCalls.FileRequestEnd(request);
            request = 0;
        }
    }
}
