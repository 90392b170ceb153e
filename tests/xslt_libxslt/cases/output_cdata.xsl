<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output cdata-section-elements="code" standalone="yes"/>
<xsl:template match="/"><out><code>a &lt; b &amp;&amp; c</code><other>a &lt; b</other></out></xsl:template>
</xsl:stylesheet>
